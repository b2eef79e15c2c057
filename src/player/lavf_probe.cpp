#include "player/lavf_probe.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <dlfcn.h>

#include "player/libmpv.h"

namespace vexa::player {

namespace {

// libavformat's probe request and the start of its reader description, as every FFmpeg
// since 2.x lays them out; libmpv links the library, so it is reached through libmpv's own
// handle and only these few fields are read.
struct ProbeData {
    const char* filename;
    unsigned char* buf;
    int buf_size;
    const char* mime_type;
};

struct InputFormatStart {
    const char* name;
};

using ProbeFunction = const InputFormatStart* (*)(const ProbeData*, int is_opened, int* score);

// The prober reads past the end of the buffer by up to this many bytes, which must be zero.
constexpr std::size_t PROBE_PADDING = 32;
constexpr int HIGHEST_SCORE = 100;
// The name libmpv's demuxer hands the prober for a subtitle added from memory: the
// player's stream address, which has no extension to match.
constexpr const char* STREAM_NAME = "vexasub://0";

ProbeFunction find_prober(const Libmpv& library)
{
    if (!library.library)
        return nullptr;
    dlerror();
    return reinterpret_cast<ProbeFunction>(dlsym(library.library, "av_probe_input_format3"));
}

} // namespace

Result<LavfProbeResult, PlayerError> lavf_probe(
    const Libmpv& library, std::string_view bytes, std::string_view reader)
{
    const auto probe = find_prober(library);
    if (!probe)
        return std::unexpected(
            other_error("subtitle refused: libmpv's libavformat has no format prober to ask"));
    const std::size_t whole = std::min(bytes.size(), LAVF_LAST_PROBE_BYTES);
    // Each probe sees only its own bytes and zeros after them, as libmpv's buffer holds: the
    // sizes only grow, so what lies past the bytes copied so far is still zero.
    std::vector<unsigned char> buffer(whole + PROBE_PADDING, 0);

    bool chosen = false;
    for (std::size_t wanted = LAVF_FIRST_PROBE_BYTES;; wanted = std::min(wanted * 2, LAVF_LAST_PROBE_BYTES)) {
        const std::size_t size = std::min(wanted, whole);
        std::memcpy(buffer.data(), bytes.data(), size);
        ProbeData data { STREAM_NAME, buffer.data(), static_cast<int>(size), "" };
        int score = 0;
        const auto* found = probe(&data, size > 0 ? 1 : 0, &score);
        if (found && score > 0) {
            const std::string_view name = found->name ? found->name : "";
            // Another reader is refused at any score: a larger probe may raise it.
            if (name != reader)
                return LavfProbeResult { LavfVerdict::Other, std::string(name) };
            chosen = chosen || score >= LAVF_MIN_SCORE;
            if (score >= HIGHEST_SCORE)
                break;
        }
        if (size == whole)
            break;
    }
    return LavfProbeResult { chosen ? LavfVerdict::OnlyThat : LavfVerdict::Nothing, {} };
}

} // namespace vexa::player
