// Advances a particle system by one frame in a few sub-steps: gravity,
// drag, and a bounce off the floor.
typedef struct {
    float2 position;
    float2 velocity;
    float mass;
    int bounces;
} Particle;

typedef struct {
    float2 gravity;
    float drag;
    float floor_height;
    float restitution;
} World;

float2 acceleration(const Particle* p, const World* world) {
    float2 drag = -world->drag * p->velocity / p->mass;
    return world->gravity + drag;
}

void bounce(Particle* p, const World* world) {
    if (p->position.y < world->floor_height) {
        p->position.y = world->floor_height;
        p->velocity.y = -p->velocity.y * world->restitution;
        p->bounces += 1;
    }
}

kernel void particles(global Particle* particles, World world, float frame_time, int substeps) {
    const size_t id = get_global_id(0);
    Particle p = particles[id];
    const float dt = frame_time / (float)substeps;

    for (int step = 0; step < substeps; ++step) {
        float2 a = acceleration(&p, &world);
        p.velocity += a * dt;
        p.position += p.velocity * dt;
        bounce(&p, &world);
    }
    particles[id] = p;
}
