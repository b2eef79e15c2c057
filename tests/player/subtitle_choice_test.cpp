/*
 * Checks which subtitle track is chosen from a libmpv track list, and which audio language is
 * expected when playback starts. The rows are built by one helper, so each case differs only in
 * id, type, language, codec and flags. The two functions are tested apart: the subtitle cases pass
 * the audio language in as plain text, where it decides between forced tracks.
 */
#include <gtest/gtest.h>

#include "player/subtitle_choice.h"

namespace vexa::player {
namespace {

using Json = nlohmann::json;

struct TrackFlags {
    bool is_default = false;
    bool forced = false;
};

// A row of libmpv's "track-list" as it gives one; no language when `lang` is empty.
Json track(std::int64_t id, std::string type, std::string lang, std::string codec, TrackFlags flags = {})
{
    Json row = { { "id", id }, { "type", type }, { "codec", codec }, { "default", flags.is_default },
        { "forced", flags.forced }, { "external", false }, { "selected", false } };
    // The key is left out rather than set to empty text, so the code under test has to cope with a
    // row that has no "lang".
    if (!lang.empty())
        row["lang"] = lang;
    return row;
}

constexpr TrackFlags DEFAULT { true, false };
constexpr TrackFlags FORCED { false, true };

// The closed-caption track libmpv adds to every video, flagged default.
const Json CC = track(9, "sub", "", "eia_608", DEFAULT);

TEST(SubtitleChoice, WantedLanguageThenTheFallbackThenAForcedTrackAndNeverClosedCaptions)
{
    const Json english_only = Json::array({ track(1, "sub", "eng", "subrip"), CC });
    const Json french_default
        = Json::array({ track(1, "sub", "fre", "subrip", DEFAULT), track(2, "sub", "eng", "subrip"), CC });
    const Json with_forced = Json::array({ track(1, "sub", "eng", "subrip"),
        track(2, "sub", "fre", "subrip", FORCED), track(3, "sub", "eng", "subrip", FORCED), CC });
    // An empty list of wanted languages stands for subtitles switched off; a forced track may
    // still be chosen then.
    const std::vector<std::string> off;
    const std::vector<std::string> english { "en", "eng" };
    // The second value permits forced tracks; the case that sets it to false gets none.
    const SubtitlePreferences by_language { SubtitleFallback::Default, true };
    const SubtitlePreferences only_chosen { SubtitleFallback::No, true };
    struct Case {
        const char* what;
        Json tracks;
        std::vector<std::string> languages;
        std::string audio;
        SubtitlePreferences preferences;
        // This is the track's id and not its place in the list: the regional case expects 4 for
        // the first row.
        std::optional<std::int64_t> chosen;
    };
    // In with_forced, tracks 1 and 3 are both English, and the wish for English takes 1, the one
    // not forced. With subtitles off and English audio the answer is 3, although the French forced
    // track 2 stands earlier; only with unknown audio does 2 win by coming first. Captions are
    // told by their codec, so neither the default flag nor a matching language gets them chosen.
    const Case cases[] = {
        { "off: the English track is left off, and so are the captions", english_only, off, "eng",
            only_chosen, std::nullopt },
        { "off: a foreign track flagged default is left off", french_default, off, "eng", only_chosen,
            std::nullopt },
        { "English", english_only, english, "eng", by_language, 1 },
        { "English over a foreign track flagged default", french_default, english, "eng", by_language, 2 },
        { "no English: the track flagged default", french_default, { "de", "ger", "deu" }, "eng", by_language,
            1 },
        { "no English and none flagged default: not the captions", english_only, { "de" }, "eng", by_language,
            std::nullopt },
        { "only captions, whatever is asked", Json::array({ CC }), off, "", { SubtitleFallback::Any, true },
            std::nullopt },
        { "fallback to any track", french_default, { "de" }, "", { SubtitleFallback::Any, true }, 1 },
        { "a later language only when the earlier is missing", french_default, { "fr", "en" }, "",
            by_language, 1 },
        { "a regional language is the language", Json::array({ track(4, "sub", "en-US", "subrip"), CC }),
            { "en" }, "", only_chosen, 4 },
        { "the full track before the forced one of its language", with_forced, english, "eng", only_chosen,
            1 },
        { "off: the forced track of the audio's language", with_forced, off, "eng", only_chosen, 3 },
        { "off: the first forced track when the audio's language is unknown", with_forced, off, "",
            only_chosen, 2 },
        { "off without forced tracks either", with_forced, off, "eng", { SubtitleFallback::No, false },
            std::nullopt },
        { "captions in the wanted language are still the user's to pick",
            Json::array({ track(9, "sub", "eng", "eia_708", DEFAULT) }), english, "eng", by_language,
            std::nullopt },
        { "no track list", Json(), english, "", by_language, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(choose_subtitle(c.tracks, c.languages, c.audio, c.preferences), c.chosen);
    }
}

TEST(SubtitleChoice, TheAudioLanguageIsTheTrackLibmpvWillStartWith)
{
    // The video and the first audio track both have id 1, because libmpv numbers each type by
    // itself. A lookup by id must therefore check the type too.
    const Json tracks = Json::array({ track(1, "video", "", "h264"), track(1, "audio", "eng", "aac"),
        track(2, "audio", "fre", "aac", DEFAULT), track(3, "audio", "", "aac"), CC });
    struct Case {
        Json aid;
        std::vector<std::string> languages;
        std::string language;
    };
    // With "auto" a wanted language beats the default flag, so English gives track 1, and with no
    // match the default track 2 decides. A number picks the track outright: 1 gives "eng" even
    // though French is wanted. Track 3 has no language and false selects no audio, so both give
    // empty text.
    const Case cases[] = {
        { "auto", {}, "fre" },
        { "auto", { "en", "eng" }, "eng" },
        { "auto", { "de" }, "fre" },
        { 1, { "fr" }, "eng" },
        { 3, {}, "" },
        { false, {}, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.aid.dump());
        EXPECT_EQ(expected_audio_language(tracks, c.aid, c.languages), c.language);
    }
    // With no audio row at all, "auto" also ends in empty text, the value the subtitle cases use
    // for an unknown audio language.
    EXPECT_EQ(expected_audio_language(Json::array({ CC }), "auto", {}), "");
}

} // namespace
} // namespace vexa::player
