/*
 * Checks how the metadata commands read their arguments and word their refusals. The first tests
 * hand JSON straight to the readers for the config and the kind and need no library. The last one
 * sends meta_genres through a command library, where the same reader errors come back wrapped with
 * the argument and command name. The error texts are compared in full, so a change of wording in a
 * reader fails here.
 */
#include <gtest/gtest.h>

#include "fakes/command_library.h"
#include "meta/meta_frame.h"

namespace vexa::meta {
namespace {

using nlohmann::json;

TEST(MetaConfig, ReadsObjectsAndArrays)
{
    struct Case {
        const char* text;
        bool tmdb, cinemeta;
        std::optional<std::string> key;
        std::string language;
        MetaSource source;
    };
    // Missing fields read as false, no key and an empty language. A null key counts as none, but
    // an empty string stays a key that is present. An array gives the fields in the order tmdb,
    // cinemeta, key, language and may stop early. With both sources on, TMDB is chosen.
    const Case cases[] = {
        { "{}", false, false, std::nullopt, "", MetaSource::Off },
        { R"({"tmdb":true,"cinemeta":true})", true, true, std::nullopt, "", MetaSource::Tmdb },
        { R"({"cinemeta":true,"language":"fr","other":[1]})", false, true, std::nullopt, "fr",
            MetaSource::Cinemeta },
        { R"({"tmdbKey":null})", false, false, std::nullopt, "", MetaSource::Off },
        { R"({"tmdbKey":""})", false, false, std::string(), "", MetaSource::Off },
        { "[true]", true, false, std::nullopt, "", MetaSource::Tmdb },
        { R"([false,true,"k","de"])", false, true, std::string("k"), "de", MetaSource::Cinemeta },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto config = deserialize_meta_config_text(c.text);
        ASSERT_TRUE(config) << config.error();
        EXPECT_EQ(config->tmdb, c.tmdb);
        EXPECT_EQ(config->cinemeta, c.cinemeta);
        EXPECT_EQ(config->tmdb_key, c.key);
        EXPECT_EQ(config->language, c.language);
        EXPECT_EQ(meta_source(*config), c.source);
    }
}

TEST(MetaConfig, RejectsWhatItCannotRead)
{
    struct Case {
        const char* text;
        const char* error;
    };
    // A known field may not repeat, even with another between the two. Null is refused for the
    // language although the key accepts it.
    const Case cases[] = {
        { R"({"tmdb":true,"tmdb":false})", "duplicate field `tmdb`" },
        { R"({"language":"en","cinemeta":true,"language":"fr"})", "duplicate field `language`" },
        { "[true,false,null,\"en\",1]", "invalid length 5, expected fewer elements in array" },
        { R"({"tmdb":"yes"})", "invalid type: string \"yes\", expected a boolean" },
        { R"({"language":null})", "invalid type: null, expected a string" },
        { "\"tmdb\"", "invalid type: string \"tmdb\", expected struct MetaConfig" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto config = deserialize_meta_config_text(c.text);
        ASSERT_FALSE(config);
        EXPECT_EQ(config.error(), c.error);
    }
    // Keys it does not know may repeat.
    EXPECT_TRUE(deserialize_meta_config_text(R"({"x":1,"x":2,"tmdb":true})"));
}

TEST(MetaKind, ReadsTheTwoKindsOnly)
{
    EXPECT_EQ(read_meta_kind(json("movie")), MetaKind::Movie);
    // A kind may also be an object with the kind as its key, but only with null as the value; 1 is
    // refused below.
    EXPECT_EQ(read_meta_kind(json { { "series", nullptr } }), MetaKind::Series);
    for (const json& bad : { json("Movie"), json("tv"), json { { "series", 1 } }, json(1), json::array() }) {
        SCOPED_TRACE(bad.dump());
        EXPECT_FALSE(read_meta_kind(bad));
    }
    EXPECT_EQ(kind_word(MetaKind::Series), "series");
    // TMDB paths say "tv" where the commands and cache keys of this program say "series".
    EXPECT_EQ(tmdb_path_word(MetaKind::Series), "tv");
}

TEST(MetaError, RejectsAsCodeAndMessage)
{
    const auto error = meta_error_from_app_error(data::AppError::database("no such table: meta_cache"));
    EXPECT_EQ(
        serialize_meta_error(error).dump(), R"({"code":"db","message":"sqlite: no such table: meta_cache"})");
}

TEST(MetaCommands, ArgumentsAreReadInOrderWithTheSurfaceTexts)
{
    test::CommandLibrary lib;
    EXPECT_EQ(lib.fails("meta_genres", { { "kind", "movie" } }),
        "invalid args `config` for command `meta_genres`: command meta_genres missing required key config");
    // Both arguments are wrong and only config is reported, so config is read first.
    EXPECT_EQ(lib.fails("meta_genres", { { "config", json::array({ 1 }) }, { "kind", "tv" } }),
        "invalid args `config` for command `meta_genres`: invalid type: integer 1, expected a boolean");
    // With a readable config the kind gets its turn; its words are case-sensitive.
    EXPECT_EQ(lib.fails("meta_genres", { { "config", json::object() }, { "kind", "Movie" } }),
        "invalid args `kind` for command `meta_genres`: unknown variant `Movie`, expected one of `movie`, "
        "`series`");
}

} // namespace
} // namespace vexa::meta
