// TTML subtitles (TTML1 and TTML2, the IMSC text profile, EBU-TT-D and the older DFXP drafts)
// turned into SubRip text before "sub-add" hands them to libmpv, which has no TTML reader. The
// bytes come from outside (the subtitle service, a provider, any file the user picks), so the
// reader loads nothing, expands no entity and holds the work and the output to fixed caps. Pure;
// any thread may call it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/expected.h"

namespace vexa::player {

// Why a document gives no SubRip. NotXml, DocumentType and NotTtml say the bytes are no TTML
// document that this reader takes; the others, that they are one but give no usable subtitle.
enum class TtmlError {
    NotXml, // not well-formed XML before a TTML root element was seen
    DocumentType, // a DOCTYPE (and with it any entity or external DTD), refused unread
    NotTtml, // the root element is not "tt" in one of the TTML namespaces
    Broken, // a TTML document that is not well-formed further on, or cut short
    TooDeep, // elements nested deeper than MAX_TTML_DEPTH
    TooLarge, // the input, the cues or the SubRip text over their caps
    NoCues, // no text with a begin and an end that can be resolved
};

// The text a refused "sub-add" shows: "subtitle refused: …".
[[nodiscard]] std::string_view ttml_error_text(TtmlError error);

// Subtitles nest a handful of levels (tt, body, div, p, span, span); a document nesting this
// deep is no subtitle.
inline constexpr std::size_t MAX_TTML_DEPTH = 64;

// A film has a few thousand cues and a long broadcast with word-by-word captions some tens of
// thousands.
inline constexpr std::size_t MAX_TTML_CUES = 100'000;

// The document's cues as SubRip: "1\n00:00:00,500 --> 00:00:02,000\nText\n\n2\n…", numbered
// from 1, ordered by start time (document order among equal starts), valid UTF-8, no blank line
// inside a cue.
//
// Times follow TTML's default parallel timing: begin and end on body, div, p and span count
// from the parent's begin, dur from the element's own, the earlier of end and dur ends it, and
// nothing ends after its parent (an element without either ends with its parent). Time
// expressions are clock times (with a fraction, or frames and sub-frames) and offsets in h, m,
// s, ms, f and t, read with the root's ttp:frameRate, ttp:frameRateMultiplier, ttp:subFrameRate
// and ttp:tickRate; an element with a time that cannot be read is left out. A p that nothing
// ends lasts until the latest end among its spans, and is left out when they have none. A p
// whose spans have times of their own gives one cue for each stretch of time in which the
// shown text stays the same, as a TTML renderer shows it (words appearing one after another);
// past 64 such stretches, one cue with all of its text over its whole time.
//
// Whitespace collapses as in TTML unless xml:space="preserve"; <br/> breaks the line; italic
// and bold (tts:fontStyle, tts:fontWeight, inline or through styles) become <i> and <b>. Every
// other character of the text stays text for libmpv: "<", "{", "\" and "-->" get an invisible
// word joiner (U+2060), "{" as libass's escape "\{", so that no tag, override or timing line is
// read into them. Other styling and regions are not read, SMPTE and clock time bases are read
// as media time, a sequential time container as a parallel one.
//
// At most MAX_SUBTITLE_BYTES (player_files.h) of input, larger is TooLarge, and of output; at
// most MAX_TTML_CUES cues.
[[nodiscard]] Result<std::string, TtmlError> ttml_to_subrip(std::string_view document);

} // namespace vexa::player
