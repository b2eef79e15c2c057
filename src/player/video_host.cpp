/*
 * Applies the shared output options to a libmpv handle one after another, turning a refusal into a
 * host error that names the option; the first one that cannot be set ends the sequence, and those
 * already set are not rolled back.
 */
#include "player/video_host.h"

#include <fmt/format.h>

#include "util/expected.h"

namespace vexa::player {

namespace {

Result<void, PlayerHostError> set_required(
    const MpvHandle& mpv, std::string_view name, std::string_view value)
{
    auto result = mpv_set_option_string_checked(mpv, name, value);
    if (!result)
        return std::unexpected(host_platform_error(fmt::format("{}: {}", name, result.error().text())));
    return {};
}

} // namespace

Result<void, PlayerHostError> set_libmpv_output_options(const MpvHandle& mpv, const OutputOptions& options)
{
    VEXA_TRY_VOID(set_required(mpv, "vo", "libmpv"));
    VEXA_TRY_VOID(set_required(mpv, "force-window", "no"));
    VEXA_TRY_VOID(set_required(mpv, "hwdec", options.hwdec));
    if (auto first = mpv_set_option_string_checked(mpv, "ao", options.audio_output); !first) {
        // Without a fallback the first refusal is final.
        if (options.audio_output_fallback.empty())
            return std::unexpected(host_platform_error(fmt::format("ao: {}", first.error().text())));
        // From here only the fallback's outcome counts: if it is refused too, the error carries
        // its text and the first refusal's is dropped.
        VEXA_TRY_VOID(set_required(mpv, "ao", options.audio_output_fallback));
    }
    // The built-in scripts are off already: create_mpv_handle turns them off.
    VEXA_TRY_VOID(set_required(mpv, "input-media-keys", "no"));
    return {};
}

} // namespace vexa::player
