// Writes an OpenCL C program of N helper functions and the kernels that call
// them, as a large input for the merge benchmark.
//
//   linemap-bench-kernels N OUT.cl [--no-structs] [--variables V]
//   linemap-bench-kernels N --calls
//
// Every helper has locals, a loop with branches and a second loop; helpers of
// one group share a struct type for their running values. Each kernel calls
// three groups' worth of helpers in a row, so that every helper is called
// from three kernels. The helpers are noinline with external linkage, so
// they keep their own code and DWARF at -O2.
//
// --no-structs keeps the running values in plain locals: the merge refuses
// struct members at DWARF 4, whose member offsets are plain constants.
//
// --variables V gives every helper V more locals: a chain of values in its
// first loop, each computed from the one before. At -O2 each of them gets a
// location list of its own (a register while it lives, often a stack slot
// once the registers run out), so a few helpers make a unit whose DIEs are
// almost all variables and whose location lists outweigh its code.
//
// --calls prints, for each kernel of that program, a line "KERNEL
// KERNEL,HELPER,...": the functions a finalizer file of that kernel holds.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <string>

namespace {

constexpr int helpersPerKernel = 25;  // a kernel calls three times as many
constexpr int structGroup = 10;       // helpers sharing one struct type

void writeStruct(std::ostream& out, int group) {
    out << "typedef struct {\n"
           "    float sum;\n"
           "    float peak;\n"
           "    int hits;\n"
           "} Stats"
        << group << ";\n\n";
}

void writeHelper(std::ostream& out, int i, bool structs, int variables) {
    const std::string s = structs ? "st." : "";
    out << "__attribute__((noinline)) float helper" << i
        << "(__global const float* in, int n, float scale) {\n";
    if (structs) {
        out << "    Stats" << i / structGroup << " st;\n"
            << "    st.sum = 0.0f;\n    st.peak = -1.0f;\n    st.hits = 0;\n";
    } else {
        out << "    float sum = 0.0f;\n    float peak = -1.0f;\n    int hits = 0;\n";
    }
    out << "    float bias = scale * " << (i % 13 + 1) << ".0f;\n"
        << "    for (int k = 0; k < n; ++k) {\n"
        << "        float v = in[(k + " << i << ") & 255] * bias;\n";
    // Each link loads its own input, so that no two fold into one.
    for (int j = 0; j < variables; ++j) {
        out << "        float w" << j << " = " << (j == 0 ? std::string("v") : "w" + std::to_string(j - 1))
            << " * in[(k + " << j << ") & 255] + " << (j % 7 + 1) << ".0f;\n";
    }
    if (variables > 0) out << "        v += w" << variables - 1 << " * 0.25f;\n";
    out
        << "        if (v > " << s << "peak) {\n"
        << "            " << s << "peak = v;\n"
        << "            " << s << "hits += 1;\n"
        << "        } else if (v < 0.0f) {\n"
        << "            " << s << "sum -= v;\n"
        << "        } else {\n"
        << "            " << s << "sum += v * 0.5f;\n"
        << "        }\n"
        << "    }\n"
        << "    int rounds = n & 7;\n"
        << "    while (rounds-- > 0) " << s << "sum = " << s << "sum * 0.75f + " << s << "peak;\n"
        << "    return " << s << "sum + " << s << "peak + (float)" << s << "hits;\n"
        << "}\n\n";
}

constexpr int callsPerKernel = 3 * helpersPerKernel;

// The helper of a kernel's `call`th call.
int callee(int kernel, int call, int kernels, int helpers) { return (kernel * helpers / kernels + call) % helpers; }

void writeKernel(std::ostream& out, int kernel, int kernels, int helpers) {
    out << "__kernel void kernel" << kernel << "(__global const float* in, __global float* out, int n) {\n"
        << "    int id = get_global_id(0);\n"
        << "    float total = 0.0f;\n";
    for (int k = 0; k < callsPerKernel; ++k) {
        out << "    total += helper" << callee(kernel, k, kernels, helpers) << "(in, n + id, " << (k % 5 + 1)
            << ".0f);\n";
    }
    out << "    out[id] = total;\n}\n\n";
}

void writeCalls(std::ostream& out, int kernels, int helpers) {
    for (int kernel = 0; kernel < kernels; ++kernel) {
        std::set<int> called;
        for (int k = 0; k < callsPerKernel; ++k) called.insert(callee(kernel, k, kernels, helpers));
        out << "kernel" << kernel << " kernel" << kernel;
        for (int helper : called) out << ",helper" << helper;
        out << "\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool calls = argc == 3 && std::string(argv[2]) == "--calls";
    bool structs = true;
    int variables = 0;
    bool usage = argc < 3;
    for (int a = 3; a < argc && !usage; ++a) {
        const std::string option = argv[a];
        if (option == "--no-structs") {
            structs = false;
        } else if (option == "--variables" && a + 1 < argc && std::atoi(argv[a + 1]) > 0) {
            variables = std::atoi(argv[++a]);
        } else {
            usage = true;
        }
    }
    if (usage) {
        std::cerr << "usage: " << argv[0] << " N OUT.cl [--no-structs] [--variables V]\n       " << argv[0]
                  << " N --calls\n";
        return 2;
    }
    const int helpers = std::atoi(argv[1]);
    if (helpers < 1) {
        std::cerr << "N must be a positive number\n";
        return 2;
    }
    const int kernels = helpers / helpersPerKernel > 4 ? helpers / helpersPerKernel : 4;
    if (calls) {
        writeCalls(std::cout, kernels, helpers);
        return std::cout ? 0 : 1;
    }

    std::ofstream out(argv[2]);
    out << "// Generated: " << helpers << " helpers, " << kernels << " kernels.\n\n";
    if (structs) {
        for (int group = 0; group * structGroup < helpers; ++group) writeStruct(out, group);
    }
    for (int i = 0; i < helpers; ++i) writeHelper(out, i, structs, variables);
    for (int k = 0; k < kernels; ++k) writeKernel(out, k, kernels, helpers);
    out.close();
    if (!out) {
        std::cerr << "cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
