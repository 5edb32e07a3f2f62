#include "core/tracks_snapshot.h"

#include "core/backend.h"

namespace ondula {

TracksAgg make_tracks_agg_from_backend(Backend& backend) {
  return make_tracks_agg(backend.get_visualizer_tracks(), backend.clock());
}

}  // namespace ondula
