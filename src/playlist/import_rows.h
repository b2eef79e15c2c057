// The rows a playlist load produces for the tables `channels`, `vod` and `series`. The
// catalogue store writes them, so they are its types; a batch is handed over whole to a
// writer.
#pragma once

#include "data/catalogue_rows.h"

namespace vexa::playlist {

using data::ChannelRow;
using data::SeriesRow;
using data::VodRow;

} // namespace vexa::playlist
