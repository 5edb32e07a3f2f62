#pragma once

#include "viz/tracks_agg.h"

namespace ondula {

class Backend;

// Reads the backend's track set once and snapshots it, with the backend's clock as fallback time.
TracksAgg make_tracks_agg_from_backend(Backend& backend);

}  // namespace ondula
