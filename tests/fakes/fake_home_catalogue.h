// Catalogue lists that name the demo catalogue's films and series, served by the loopback
// TMDB and Cinemeta fakes: every Home row list of both services, TMDB details with title
// logos for the hero, the trending lists, and small pictures for every image address they
// give. A Home build against the demo playlist then has rows, a hero and logos, and each list
// also holds a title that the playlist lacks. The lists ignore the language and the page.
// For the details pages, title searches find the demo titles by name, Skyline Run and Signal
// Lost have cast, a trailer and recommendations, and Signal Lost has its first season.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "fakes/fake_tmdb.h"

namespace vexa::test {

// Replaces the list routes of both fakes (and adds the details and pictures). Cinemeta's
// "new" row is served for `year` (the current year in UTC, as the program asks for it).
void serve_demo_home_catalogue(FakeTmdb& tmdb, FakeCinemeta& cinemeta, int year);

// The settings that point the program at the two fakes, with the credential the TMDB fake
// accepts: {"tmdb_api_origin": …, "tmdb_image_origin": …, "cinemeta_origin": …,
// "default_tmdb_token": …}. Each goes to `settings_set` as its key and JSON string value.
nlohmann::json fake_meta_settings(const FakeTmdb& tmdb, const FakeCinemeta& cinemeta);

} // namespace vexa::test
