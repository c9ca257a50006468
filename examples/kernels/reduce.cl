// Sums a float array: every work-group reduces its slice in local memory and
// writes one partial sum; a second pass (or the host) adds the partials.
float load_or_zero(global const float* values, uint index, uint count) {
    return index < count ? values[index] : 0.0f;
}

kernel void reduce(global const float* values, uint count, global float* partial_sums,
                   local float* scratch) {
    const uint lid = get_local_id(0);
    const uint size = get_local_size(0);
    const uint base = get_group_id(0) * size * 2;

    // Each work-item adds two elements while loading, halving the tree.
    scratch[lid] = load_or_zero(values, base + lid, count) + load_or_zero(values, base + lid + size, count);
    barrier(CLK_LOCAL_MEM_FENCE);

    for (uint stride = size / 2; stride > 0; stride >>= 1) {
        if (lid < stride) {
            scratch[lid] += scratch[lid + stride];
        }
        barrier(CLK_LOCAL_MEM_FENCE);
    }

    if (lid == 0) {
        partial_sums[get_group_id(0)] = scratch[0];
    }
}
