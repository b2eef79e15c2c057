// Checks the library's summary of channels by group against what counting the channels
// themselves answers, for tests of every write that adds, moves, removes, hides or shows
// channels.
#pragma once

namespace vexa::data {
class Connection;
}

namespace vexa::test {

// Every playlist's groups, with their counts with and without hidden channels and their first
// visible sort order, as the summary holds them and as GROUP BY over `channels` gives them;
// a difference fails the test. Takes any connection.
void expect_summary_matches_channels(data::Connection& db);

} // namespace vexa::test
