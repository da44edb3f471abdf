/*
 * Moves each matched tile's rectangle between its previous and current coordinates by the frame
 * weight, then hands the resulting lists to the upload. upload reads the lists that process fills,
 * so process goes first.
 */
#include "prism/prism_tile_processor.hpp"

#include "prism/prism_game_frame.hpp"
#include "prism/prism_render_worker.hpp"
#include "prism/prism_workload_queue.hpp"
#include "prism_processor_upload.hpp"

namespace Prism {

void TileProcessor::process(const ProcessParams& params) {
    if (params.previousFrame == nullptr) {
        return;
    }
    const float weight = params.frameWeight;
    for (const std::uint32_t w : params.currentFrame->workloads) {
        const GameFrameMap::WorkloadMap& map = params.currentFrame->frameMap.workloads[w];
        if (!map.mapped) {
            continue;
        }
        DrawData& d = params.workloadQueue->workloads[w].drawData;
        // Starting from a fresh copy keeps repeated calls at different weights from accumulating,
        // and leaves unmatched tiles at their current coordinates.
        d.interpolatedRdpTiles.assign(d.rdpTiles.begin(), d.rdpTiles.end());
        for (std::size_t i = 0; i < d.interpolatedRdpTiles.size() && i < map.tiles.size(); i++) {
            const GameFrameMap::TileMap& m = map.tiles[i];
            if (!m.matched) {
                continue;
            }
            interop::RDPTile& tile = d.interpolatedRdpTiles[i];
            const hlslpp::float4 current(tile.uls, tile.ult, tile.lrs, tile.lrt);
            // Weight 0 gives the previous coordinates and 1 the current ones: from 10 to 20 at
            // 0.25 gives 12.5.
            const hlslpp::float4 blended = m.prevCoords + (current - m.prevCoords) * weight;
            tile.uls = blended.x;
            tile.ult = blended.y;
            tile.lrs = blended.z;
            tile.lrt = blended.w;
        }
    }
}

void TileProcessor::upload(const ProcessParams& params) {
    uploadPairedLists(*this, params, &DrawData::interpolatedRdpTiles, DrawBufferSlot::RDPTiles);
}

}  // namespace Prism
