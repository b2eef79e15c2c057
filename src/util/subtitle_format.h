// What a subtitle file holds, read from its bytes and never from its name. Subtitles come from
// a service anyone can upload to, from archives and from the user's folders, and libmpv opens
// whatever its probes recognise: an edit list or a playlist named ".srt" would open other
// streams, filter graphs and local files. Only text that starts as one of the subtitle formats
// the player shows is taken. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexa::util {

enum class SubtitleFormat {
    SubRip,
    WebVtt,
    Ass, // ASS and SSA, which share their header
    MicroDvd,
    Ttml, // TTML and DFXP; libmpv cannot read it, so the player turns it into SubRip first
    Pgs, // Blu-ray bitmap subtitles (".sup")
};

// The formats taken, for messages.
inline constexpr std::string_view SUBTITLE_FORMATS_TEXT = "SubRip, WebVTT, ASS/SSA, MicroDVD, TTML or PGS";

// The format the bytes start as, read the way libavformat's probe of that format reads the
// start of a file (byte-order marks included), so that a file taken here is the format libmpv
// opens it as; nothing for anything else (edit lists, playlists, cue sheets, concat lists,
// media containers, HTML, empty files). A TTML document is recognised by its root element; the
// converter decides whether it holds cues.
[[nodiscard]] std::optional<SubtitleFormat> subtitle_format(std::string_view bytes);

// A SubRip text (UTF-8, with or without its byte-order mark) with a number put before every
// cue whose timing line starts it without one; nothing when every cue has its number or the
// text is UTF-16. libavformat's SubRip probe wants the first cue's number: without it the
// probe scores nothing and a reader of some other format, whose lines hide among the cues,
// may take the file. The lines themselves are kept as they are, with the text's own line end.
[[nodiscard]] std::optional<std::string> numbered_subrip(std::string_view bytes);

} // namespace vexa::util
