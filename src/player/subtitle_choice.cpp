#include "player/subtitle_choice.h"

#include <algorithm>
#include <limits>
#include <tuple>
#include <vector>

#include "diagnostics/log.h"
#include "player/player.h"
#include "player/player_view.h"

namespace vexa::player {

namespace {

constexpr std::string_view LOG_TARGET = "vizuzidevadovizud_eri::player";
constexpr std::size_t NO_LANGUAGE = std::numeric_limits<std::size_t>::max();

// libmpv's words when an option's value is not one of its choices.
constexpr std::string_view INVALID_VALUE = "unsupported format for accessing property";

struct Track {
    std::int64_t id = 0;
    std::string language;
    bool is_default = false;
    bool forced = false;
};

std::string text_field(const nlohmann::json& track, const char* name)
{
    const auto it = track.find(name);
    return it != track.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flag_field(const nlohmann::json& track, const char* name)
{
    const auto it = track.find(name);
    return it != track.end() && it->is_boolean() && it->get<bool>();
}

// The tracks of one type, in libmpv's order; closed captions left out of the subtitles.
std::vector<Track> tracks_of(const nlohmann::json& track_list, std::string_view type)
{
    std::vector<Track> tracks;
    if (!track_list.is_array())
        return tracks;
    for (const auto& track : track_list) {
        if (!track.is_object() || text_field(track, "type") != type)
            continue;
        const auto id = track.find("id");
        if (id == track.end() || !id->is_number_integer())
            continue;
        const std::string codec = text_field(track, "codec");
        if (type == "sub" && (codec == "eia_608" || codec == "eia_708"))
            continue;
        tracks.push_back({ id->get<std::int64_t>(), text_field(track, "lang"), flag_field(track, "default"),
            flag_field(track, "forced") });
    }
    return tracks;
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_text(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// A code names the track's language when they are the same, or the track's is a regional form
// of it ("en" for "en-US"; some muxers write "en_US").
bool names_language(std::string_view code, std::string_view language)
{
    if (code.empty() || language.empty())
        return false;
    if (same_text(code, language))
        return true;
    return language.size() > code.size() && (language[code.size()] == '-' || language[code.size()] == '_')
        && same_text(code, language.substr(0, code.size()));
}

// The place of the track's language among the wanted ones; NO_LANGUAGE when it is none of them.
std::size_t language_rank(std::span<const std::string> languages, std::string_view language)
{
    for (std::size_t i = 0; i < languages.size(); ++i) {
        if (names_language(languages[i], language))
            return i;
    }
    return NO_LANGUAGE;
}

// The first track with the least key, among those given one.
template <typename Key> const Track* least(const std::vector<Track>& tracks, Key key)
{
    const Track* chosen = nullptr;
    for (const auto& track : tracks) {
        if (key(track) && (!chosen || *key(track) < *key(*chosen)))
            chosen = &track;
    }
    return chosen;
}

std::vector<std::string> texts_of(const nlohmann::json& list)
{
    std::vector<std::string> texts;
    if (!list.is_array())
        return texts;
    for (const auto& item : list) {
        if (item.is_string() && !item.get_ref<const std::string&>().empty())
            texts.push_back(item.get<std::string>());
    }
    return texts;
}

nlohmann::json read_or_null(const MpvHandle& mpv, std::string_view name)
{
    auto value = mpv_get_property_checked(mpv, name);
    return value ? std::move(*value) : nlohmann::json();
}

// The choice for the file that is opening, as "sid" takes it: a track id, or "no".
nlohmann::json chosen_sid(const MpvHandle& mpv, const SubtitlePreferences& preferences)
{
    const auto tracks = read_or_null(mpv, "track-list");
    const auto audio = expected_audio_language(
        tracks, read_or_null(mpv, "options/aid"), texts_of(read_or_null(mpv, "alang")));
    const auto chosen = choose_subtitle(tracks, texts_of(read_or_null(mpv, "slang")), audio, preferences);
    return chosen ? nlohmann::json(*chosen) : nlohmann::json("no");
}

} // namespace

Result<SubtitleFallback, std::string> read_subtitle_fallback(const nlohmann::json& value)
{
    if (value == "no")
        return SubtitleFallback::No;
    if (value == "default")
        return SubtitleFallback::Default;
    if (value == "yes")
        return SubtitleFallback::Any;
    return std::unexpected(std::string(INVALID_VALUE));
}

Result<bool, std::string> read_fallback_forced(const nlohmann::json& value)
{
    if (value.is_boolean())
        return value.get<bool>();
    if (value == "yes")
        return true;
    if (value == "no")
        return false;
    return std::unexpected(std::string(INVALID_VALUE));
}

std::optional<std::int64_t> choose_subtitle(const nlohmann::json& track_list,
    std::span<const std::string> languages, std::string_view audio_language,
    const SubtitlePreferences& preferences)
{
    const auto subtitles = tracks_of(track_list, "sub");
    // Each step gives a rank to the tracks it admits; the first step that admits one chooses.
    using Rank = std::optional<std::tuple<std::size_t, bool, bool>>;
    // A forced track of a wanted language holds only its signs: the full one comes first.
    const Track* chosen = least(subtitles, [&](const Track& t) -> Rank {
        const auto rank = language_rank(languages, t.language);
        return rank == NO_LANGUAGE ? Rank() : Rank(std::tuple(rank, t.forced, !t.is_default));
    });
    if (!chosen && preferences.fallback == SubtitleFallback::Any)
        chosen
            = least(subtitles, [](const Track& t) { return Rank(std::tuple(0, t.forced, !t.is_default)); });
    if (!chosen && preferences.fallback == SubtitleFallback::Default)
        chosen = least(subtitles,
            [](const Track& t) { return t.is_default ? Rank(std::tuple(0, t.forced, false)) : Rank(); });
    // A forced track holds the signs and foreign lines of the audio it goes with.
    if (!chosen && preferences.fallback_forced) {
        chosen = least(subtitles, [&](const Track& t) {
            return t.forced ? Rank(std::tuple(0, !names_language(audio_language, t.language), false))
                            : Rank();
        });
    }
    return chosen ? std::optional(chosen->id) : std::nullopt;
}

std::string expected_audio_language(const nlohmann::json& track_list, const nlohmann::json& aid_option,
    std::span<const std::string> languages)
{
    const auto audio = tracks_of(track_list, "audio");
    const Track* chosen = nullptr;
    if (aid_option.is_number_integer()) {
        chosen = least(audio, [&](const Track& t) {
            return t.id == aid_option.get<std::int64_t>() ? std::optional(0) : std::nullopt;
        });
    } else if (aid_option == "auto") {
        chosen = least(audio, [&](const Track& t) {
            return std::optional(std::tuple(language_rank(languages, t.language), !t.is_default));
        });
    }
    return chosen ? chosen->language : std::string();
}

void note_sid_write(Player& player, const nlohmann::json& value)
{
    player.subtitles.with_lock([&](SubtitleChoiceState& state) {
        ++state.sid_writes;
        state.last_sid_write = value;
        state.chosen.reset();
    });
}

void choose_subtitle_before_selection(Player& player)
{
    const MpvHandle& mpv = player.mpv;
    std::uint64_t writes = 0;
    SubtitlePreferences preferences;
    std::optional<nlohmann::json> chosen_before;
    player.subtitles.with_lock([&](const SubtitleChoiceState& state) {
        writes = state.sid_writes;
        preferences = state.preferences;
        chosen_before = state.chosen;
    });
    const auto option = read_or_null(mpv, "options/sid");
    if (option != "auto" && (!chosen_before || option != *chosen_before))
        return;
    nlohmann::json sid = chosen_sid(mpv, preferences);
    bool ours = true;
    for (;;) {
        if (auto set = set_property_value(mpv, "sid", sid); !set) {
            diagnostics::log_warn(
                LOG_TARGET, "player {}: choosing subtitle {}: {}", player.id, sid.dump(), set.error().text());
        }
        // libmpv gives the value back in its own form (false for "no"), which the next file's
        // choice compares with.
        const auto left = ours ? read_or_null(mpv, "options/sid") : nlohmann::json();
        // A write of the page between the read of "options/sid" and this one may have landed
        // before it: the page's value is set again, or chosen for when it is "auto".
        auto newer
            = player.subtitles.with_lock([&](SubtitleChoiceState& state) -> std::optional<nlohmann::json> {
                  if (state.sid_writes == writes) {
                      state.chosen = ours ? std::optional(left) : std::nullopt;
                      return std::nullopt;
                  }
                  writes = state.sid_writes;
                  preferences = state.preferences;
                  return state.last_sid_write;
              });
        if (!newer)
            return;
        ours = *newer == "auto";
        sid = ours ? chosen_sid(mpv, preferences) : std::move(*newer);
    }
}

} // namespace vexa::player
