// The provider's per-item details as the playlist commands see them: the Xtream client's
// details (series info, movie info, episode addresses) and the access of a playlist row.
#pragma once

#include "guide/catchup_address.h"
#include "xtream/xtream_details.h"

namespace vexa::playlist {

using namespace xtream; // the Xtream client serves the playlist loads

// The access of a playlist row; "not an Xtream playlist" when it has no server.
using guide::xtream_creds_of;

} // namespace vexa::playlist
