// The reader libavformat chooses for bytes, asked of the very FFmpeg that libmpv runs. Our
// own format check reads a subtitle's first lines; libmpv hands the same bytes to
// libavformat's prober, which scores every reader it has and takes the best. The two can
// disagree: a timing line without a cue number reads as SubRip here but scores nothing in the
// SubRip probe, and then a session description among the cues wins and opens sockets. So a
// subtitle reaches libmpv only when this prober, run as libmpv runs it, agrees with our check.
// Any thread; the prober is pure.
#pragma once

#include <string>
#include <string_view>

#include "player/player_error.h"
#include "util/expected.h"

namespace vexa::player {

struct Libmpv;

// libmpv's own reading of a stream's start: it asks the prober with the first 2048 bytes and
// then with twice as many each time, up to 10 MiB or the whole stream, and opens the first
// reader found with at least LAVF_MIN_SCORE.
inline constexpr std::size_t LAVF_FIRST_PROBE_BYTES = 2048;
inline constexpr std::size_t LAVF_LAST_PROBE_BYTES = 10 * 1024 * 1024;

// The score libmpv's demuxer asks of a reader before it opens an external subtitle with it:
// its option "demuxer-lavf-probescore", which the player sets to this (libmpv's default).
// Below it libmpv opens nothing and says only "error running command"; libavformat's PGS
// probe, for one, gives a stream of two or three segments 25.
inline constexpr int LAVF_MIN_SCORE = 26;

// What the prober makes of the bytes, as libmpv's external-subtitle loads read them (through
// the player's own stream, with no extension and no MIME type to go by).
enum class LavfVerdict {
    OnlyThat, // the named reader is chosen, with LAVF_MIN_SCORE, at some probe size, and no other at any
    Other, // another reader wins at some probe size: libmpv may open that one
    Nothing, // no reader, or none scoring LAVF_MIN_SCORE: libmpv would open nothing
};

struct LavfProbeResult {
    LavfVerdict verdict = LavfVerdict::Nothing;
    std::string winner; // the other reader's name, for Other
};

// Runs the prober over the probe sizes libmpv uses, stopping once the named reader wins with
// the highest score (libmpv then stops too). Fails when libmpv's libavformat has no prober
// to ask, which leaves nothing to agree with.
Result<LavfProbeResult, PlayerError> lavf_probe(
    const Libmpv& library, std::string_view bytes, std::string_view reader);

} // namespace vexa::player
