// Counts 8-bit luminance values into 256 bins. Each work-group builds a
// private histogram in local memory, then adds it to the global one.
#define BIN_COUNT 256

uint luminance_bin(uchar4 pixel) {
    // Rec. 601 weights in 8.8 fixed point.
    uint y = 77u * pixel.x + 150u * pixel.y + 29u * pixel.z;
    return min(y >> 8, (uint)(BIN_COUNT - 1));
}

kernel void histogram(global const uchar4* pixels, uint pixel_count, global uint* bins,
                      local uint* local_bins) {
    const uint lid = get_local_id(0);
    const uint group_size = get_local_size(0);

    for (uint b = lid; b < BIN_COUNT; b += group_size) {
        local_bins[b] = 0;
    }
    barrier(CLK_LOCAL_MEM_FENCE);

    for (uint i = get_global_id(0); i < pixel_count; i += get_global_size(0)) {
        atomic_inc(&local_bins[luminance_bin(pixels[i])]);
    }
    barrier(CLK_LOCAL_MEM_FENCE);

    for (uint b = lid; b < BIN_COUNT; b += group_size) {
        if (local_bins[b] != 0) {
            atomic_add(&bins[b], local_bins[b]);
        }
    }
}
