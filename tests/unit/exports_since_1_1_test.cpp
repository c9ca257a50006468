// The exports added in 1.1, loaded as a host loads them: dlopen, and each
// function bound at the symbol version of its release.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <regex>
#include <string>
#include <vector>

#include "interface/container_writer.h"
#include "ocl_line_mapper.h"
#include "support/container_builder.h"
#include "support/dwarf_oracles.h"
#include "support/temp_dir.h"

namespace {

using common::ByteArray;

// Looks the name up at exactly the given symbol version. A name the library does not define at
// that version gives null, which SetUp checks for all functions at once.
template <typename Function>
Function bind(void* library, const char* name, const char* version) {
    void* symbol = dlvsym(library, name, version);
    Function function = nullptr;
    // dlvsym returns an object pointer; copying its bytes yields the function pointer without a
    // cast between the two kinds.
    if (symbol != nullptr) std::memcpy(&function, &symbol, sizeof function);
    return function;
}

// Every test gets its own handle, made and released through the pointers bound here, so the calls
// go to the library that was opened and not to one linked into the test.
class LoadedLibrary : public testing::Test {
protected:
    void SetUp() override {
        // RTLD_NOW makes an unresolved function fail here instead of at its first call, and
        // RTLD_LOCAL keeps the library's symbols out of the global lookup scope.
        library_ = dlopen(LINEMAP_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        create = bind<decltype(&OclDbgCreateLineMapper)>(library_, "OclDbgCreateLineMapper", "OCL_LINE_MAPPER_1.0");
        read = bind<decltype(&OclDbgReadDebugInfo)>(library_, "OclDbgReadDebugInfo", "OCL_LINE_MAPPER_1.0");
        getLineMappings =
            bind<decltype(&OclDbgGetLineMappings)>(library_, "OclDbgGetLineMappings", "OCL_LINE_MAPPER_1.0");
        dump = bind<decltype(&OclDbgDumpDebugData)>(library_, "OclDbgDumpDebugData", "OCL_LINE_MAPPER_1.0");
        release = bind<decltype(&OclDbgReleaseLineMapper)>(library_, "OclDbgReleaseLineMapper", "OCL_LINE_MAPPER_1.0");
        readSized =
            bind<decltype(&OclDbgReadDebugInfoSized)>(library_, "OclDbgReadDebugInfoSized", "OCL_LINE_MAPPER_1.1");
        getLastError = bind<decltype(&OclDbgGetLastError)>(library_, "OclDbgGetLastError", "OCL_LINE_MAPPER_1.1");
        getVersion = bind<decltype(&OclDbgGetVersion)>(library_, "OclDbgGetVersion", "OCL_LINE_MAPPER_1.1");
        // A fatal failure in SetUp skips the test body, so the tests may call every pointer
        // without a check.
        ASSERT_TRUE(create && read && getLineMappings && dump && release && readSized && getLastError && getVersion);
        ASSERT_EQ(create(&handle), OCL_DBG_SUCCESS);
    }
    // Also runs after a SetUp that failed halfway, hence the two null checks. The handle goes
    // first, because release is code inside the library that dlclose may unmap.
    void TearDown() override {
        if (handle != nullptr) {
            EXPECT_EQ(release(handle), OCL_DBG_SUCCESS);
        }
        if (library_ != nullptr) dlclose(library_);
    }

    // Asks for the size, then fetches that many bytes. The size includes the terminator, so an
    // empty text has size 1. The buffer starts out filled with 'x', so a zero at its end can only
    // have come from the library.
    std::string lastError() const {
        uint64_t size = 0;
        EXPECT_EQ(getLastError(handle, 0, nullptr, &size), OCL_DBG_SUCCESS);
        std::vector<char> text(size, 'x');
        EXPECT_EQ(getLastError(handle, size, text.data(), nullptr), OCL_DBG_SUCCESS);
        EXPECT_TRUE(size >= 1 && text.back() == '\0');
        return std::string(text.data());
    }

    // Same two steps as lastError. These calls succeed and so clear the last error: a test that
    // wants the reason of an earlier failure has to fetch it before calling this.
    ByteArray table() const {
        uint64_t size = 0;
        EXPECT_EQ(getLineMappings(handle, 0, nullptr, &size), OCL_DBG_SUCCESS);
        ByteArray bytes(size);
        EXPECT_EQ(getLineMappings(handle, size, bytes.data(), nullptr), OCL_DBG_SUCCESS);
        return bytes;
    }

    decltype(&OclDbgCreateLineMapper) create = nullptr;
    decltype(&OclDbgReadDebugInfo) read = nullptr;
    decltype(&OclDbgGetLineMappings) getLineMappings = nullptr;
    decltype(&OclDbgDumpDebugData) dump = nullptr;
    decltype(&OclDbgReleaseLineMapper) release = nullptr;
    decltype(&OclDbgReadDebugInfoSized) readSized = nullptr;
    decltype(&OclDbgGetLastError) getLastError = nullptr;
    decltype(&OclDbgGetVersion) getVersion = nullptr;
    // Stays null until create succeeds, which is how TearDown knows whether there is something to
    // release.
    OclDbgLineMapper handle = nullptr;

private:
    void* library_ = nullptr;
};

// A container with one kernel, whose finalizer records cover the functions scale and accumulate.
ByteArray accumulateContainer() {
    return line_mapper::writeContainer({{"accumulate",
                                         test_support::readFileBytes(LINEMAP_FIXTURE_DIR "/accumulate_g4_O0.o"),
                                         test_support::identityFinalizer({"scale", "accumulate"})}});
}

// `bytes` copied so that their end meets a page no access is allowed to:
// a read of one byte past them faults.
class AgainstAGuardPage {
public:
    // Rounds the capacity up to whole pages and adds one more, so that even a capacity of 0 has a
    // readable page. With pages of 4096 bytes, a capacity of 5000 gives 2 * 4096 + 4096 = 12288
    // readable bytes, and the guard page starts at offset 12288.
    explicit AgainstAGuardPage(std::size_t capacity) {
        page_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        readable_ = (capacity + page_ - 1) / page_ * page_ + page_;
        void* mapping = ::mmap(nullptr, readable_ + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED) throw std::runtime_error("mmap failed");
        base_ = static_cast<unsigned char*>(mapping);
        if (::mprotect(base_ + readable_, page_, PROT_NONE) != 0) throw std::runtime_error("mprotect failed");
    }
    // The length covers the guard page too, as in the mmap call.
    ~AgainstAGuardPage() { ::munmap(base_, readable_ + page_); }
    // A copy would unmap the same pages a second time.
    AgainstAGuardPage(const AgainstAGuardPage&) = delete;
    AgainstAGuardPage& operator=(const AgainstAGuardPage&) = delete;

    // Puts the bytes at the end of the readable part: with 12288 readable bytes, 3 bytes start at
    // offset 12285. A size of 0 returns the start of the guard page itself, so reading even one
    // byte faults. The size must not exceed the capacity, and each call may overwrite what the
    // previous one placed.
    const unsigned char* place(const unsigned char* bytes, std::size_t size) {
        unsigned char* start = base_ + readable_ - size;
        if (size != 0) std::memcpy(start, bytes, size);
        return start;
    }

private:
    std::size_t page_ = 0;
    std::size_t readable_ = 0;
    unsigned char* base_ = nullptr;
};

TEST_F(LoadedLibrary, TheVersionIsTheLibraryFilesAndTheHeaders) {
    EXPECT_EQ(getVersion(), static_cast<uint32_t>(OCL_LINE_MAPPER_VERSION));
    std::smatch match;
    const std::string file = LINEMAP_SHARED_LIBRARY;
    // The path has to end in the full three-part version, so a plain .so name does not pass.
    ASSERT_TRUE(std::regex_search(file, match, std::regex(R"(\.so\.(\d+)\.(\d+)\.(\d+)$)"))) << file;
    // Major, minor and patch are packed as 16, 8 and 0 bits of shift: 1.1.0 would be 65536 + 256 +
    // 0 = 0x10100.
    EXPECT_EQ(getVersion(), std::stoul(match[1]) << 16 | std::stoul(match[2]) << 8 | std::stoul(match[3]));
    // The three are 1.1's alone; the five keep their 1.0 version.
    void* library = dlopen(LINEMAP_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    // Opening the same file again only raises its reference count, so the dlclose below leaves the
    // fixture's pointers valid.
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(dlvsym(library, "OclDbgGetVersion", "OCL_LINE_MAPPER_1.0"), nullptr);
    EXPECT_EQ(dlvsym(library, "OclDbgReadDebugInfo", "OCL_LINE_MAPPER_1.1"), nullptr);
    dlclose(library);
}

TEST_F(LoadedLibrary, ASizedReadOfAWholeContainerGivesTheTableOfTheUnsizedOne) {
    ByteArray container = accumulateContainer();
    ASSERT_EQ(read(handle, container.data()), OCL_DBG_SUCCESS);
    const ByteArray unsized = table();
    EXPECT_GT(unsized.size(), 12u);
    // Bytes after the last kernel are no kernel, as the unsized read has it.
    container.resize(container.size() + 5, 0xEE);
    // The size passed includes the five extra bytes, so the sized read has to accept them and not
    // merely stop before them.
    ASSERT_EQ(readSized(handle, container.data(), container.size()), OCL_DBG_SUCCESS) << lastError();
    EXPECT_EQ(table(), unsized);
    EXPECT_EQ(lastError(), "");
}

// Cut at every length and placed against a page that cannot be read: each
// cut is refused with the place it ends at, and nothing past it is touched.
TEST_F(LoadedLibrary, ASizedReadRefusesATruncatedContainerWithoutReadingPastIt) {
    // The handle is reused for every cut, so a refusal must also leave it fit for the next read.
    const ByteArray container = accumulateContainer();
    AgainstAGuardPage memory(container.size());
    for (std::size_t cut = 0; cut < container.size(); ++cut) {
        const unsigned char* placed = memory.place(container.data(), cut);
        ASSERT_EQ(readSized(handle, placed, cut), OCL_DBG_FAILED) << cut;
        // No bytes at all is an empty container.
        const std::string expected =
            cut == 0 ? "Debug info container is empty." : "Debug info container is truncated at byte " + std::to_string(cut) + ": ";
        // rfind from position 0 can match only at the start, which makes this a prefix check; the
        // detail after the colon is left open.
        ASSERT_EQ(lastError().rfind(expected, 0), 0u) << cut << ": " << lastError();
        uint64_t size = 0;
        // A refused read leaves no table to fetch.
        ASSERT_EQ(getLineMappings(handle, 0, nullptr, &size), OCL_DBG_NO_DATA);
    }
    // The complete container in the same memory is accepted, so the refusals above come from the
    // cuts and not from the placement.
    const unsigned char* whole = memory.place(container.data(), container.size());
    EXPECT_EQ(readSized(handle, whole, container.size()), OCL_DBG_SUCCESS) << lastError();
}

TEST_F(LoadedLibrary, TheLastErrorFollowsTheSizeQueryProtocol) {
    // Five bytes, of which the message quotes the first four: 'h', 'e', 'l', 'l' are 68 65 6c 6c.
    ByteArray notAContainer = {'h', 'e', 'l', 'l', 'o'};
    ASSERT_EQ(readSized(handle, notAContainer.data(), notAContainer.size()), OCL_DBG_FAILED);
    const std::string text =
        "Not a debug info container: it starts with 68 65 6c 6c, not with the magic 55 5a 41 51 (\"QAZU\").";
    uint64_t size = 0;
    ASSERT_EQ(getLastError(handle, 0, nullptr, &size), OCL_DBG_SUCCESS);
    // The extra byte is the terminator.
    EXPECT_EQ(size, text.size() + 1);

    // Four bytes more than needed: the '#' at buffer[size] shows that the fetch stops at the size
    // it was given.
    std::vector<char> buffer(size + 4, '#');
    EXPECT_EQ(getLastError(handle, size, buffer.data(), nullptr), OCL_DBG_SUCCESS);
    EXPECT_EQ(std::string(buffer.data()), text);
    EXPECT_EQ(buffer[size], '#');

    // Refusals write nothing and leave the text as it was.
    std::vector<char> small(size - 1, '#');
    // A marker value: a refused call that stored a size would overwrite it.
    uint64_t untouched = 77;
    // One byte short, the largest buffer that is still too small.
    EXPECT_EQ(getLastError(handle, small.size(), small.data(), &untouched), OCL_DBG_INVALID_ARGUMENT);
    EXPECT_EQ(untouched, 77u);
    EXPECT_EQ(std::string(small.begin(), small.end()), std::string(small.size(), '#'));
    // The refusals that follow are no buffer and no place for the size, a size without a buffer,
    // and a null handle.
    EXPECT_EQ(getLastError(handle, 0, nullptr, nullptr), OCL_DBG_INVALID_ARGUMENT);
    EXPECT_EQ(getLastError(handle, 8, nullptr, &untouched), OCL_DBG_INVALID_ARGUMENT);
    EXPECT_EQ(getLastError(nullptr, 0, nullptr, &untouched), OCL_DBG_INVALID_ARGUMENT);
    EXPECT_EQ(untouched, 77u);
    EXPECT_EQ(lastError(), text);

    const ByteArray container = accumulateContainer();
    ASSERT_EQ(readSized(handle, container.data(), container.size()), OCL_DBG_SUCCESS);
    EXPECT_EQ(lastError(), "");
}

// Every failing call leaves its reason, and the next call that succeeds
// clears it.
TEST_F(LoadedLibrary, EveryFailedCallSaysWhy) {
    // The steps share one handle and run in order: the first needs a handle that has read nothing,
    // and the small buffer and the dumps need the read before them.
    test_support::TempDir dir;
    const std::string notADirectory = dir.file("file");
    test_support::writeFileBytes(notADirectory, {'x'});
    uint64_t size = 0;
    char tiny[4];
    const ByteArray container = accumulateContainer();
    struct Step {
        const char* what;
        // Captures by reference and runs only in the loop below, so building the table calls
        // nothing.
        std::function<int32_t()> call;
        int32_t status;
        // The start of the expected text, or empty for a call that must succeed.
        std::string error;
    };
    const Step steps[] = {
        {"fetch before a read", [&] { return getLineMappings(handle, 0, nullptr, &size); }, OCL_DBG_NO_DATA,
         "No debug information has been read into this handle."},
        {"null container", [&] { return readSized(handle, nullptr, 16); }, OCL_DBG_FAILED,
         "No debug info container given (a null pointer)."},
        {"read", [&] { return read(handle, container.data()); }, OCL_DBG_SUCCESS, ""},
        {"small buffer", [&] { return getLineMappings(handle, sizeof tiny, tiny, nullptr); },
         OCL_DBG_INVALID_ARGUMENT, "The buffer of 4 bytes is too small: the table needs "},
        {"size query", [&] { return getLineMappings(handle, 0, nullptr, &size); }, OCL_DBG_SUCCESS, ""},
        {"dump into a file", [&] { return dump(handle, notADirectory.c_str()); }, OCL_DBG_INVALID_ARGUMENT,
         "'" + notADirectory + "' is not an existing directory."},
        {"dump", [&] { return dump(handle, dir.path().c_str()); }, OCL_DBG_SUCCESS, ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(step.call(), step.status);
        const std::string error = lastError();
        EXPECT_EQ(error.substr(0, step.error.size()), step.error);
        // An empty prefix matches any text, so this second check is what requires a successful
        // step to have cleared the error.
        EXPECT_EQ(error.empty(), step.error.empty());
    }
}

// A kernel that fails to merge: the read names it and gives the reason in
// the words of ocl-linemap diagnose.
TEST_F(LoadedLibrary, AFailedReadNamesTheKernelAsDiagnoseDoes) {
    test_support::TempDir dir;
    ByteArray badMagic = test_support::identityFinalizer({"scale", "accumulate"});
    // Only the first four bytes are zeroed; the records behind them stay intact, so the magic
    // number is what the merge stumbles over.
    std::fill(badMagic.begin(), badMagic.begin() + 4, 0);
    const ByteArray accumulate = test_support::readFileBytes(LINEMAP_FIXTURE_DIR "/accumulate_g4_O0.o");
    const struct {
        const char* kernel;
        ByteArray elf;
        ByteArray finalizer;
        const char* reason;
    } cases[] = {
        {"magic", accumulate, badMagic, "Incorrect magic number"},
        {"nodwarf", test_support::readFileBytes(LINEMAP_FIXTURE_DIR "/no_dwarf.o"), test_support::identityFinalizer({"f"}),
         "No Dwarf information in input file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kernel);
        const ByteArray container = line_mapper::writeContainer({{c.kernel, c.elf, c.finalizer}});
        ASSERT_EQ(readSized(handle, container.data(), container.size()), OCL_DBG_FAILED);
        const std::string error = lastError();
        // The text has to open with this kernel's name; the reason may stand anywhere after it.
        EXPECT_EQ(error.rfind(std::string("Unable to merge debug info for ") + c.kernel + ". ", 0), 0u) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;

        // The command line tool gets the very same container, as a file.
        test_support::writeFileBytes(dir.file("c"), container);
        const test_support::CommandResult diagnosed =
            test_support::runCommand(std::string(LINEMAP_TOOL) + " diagnose '" + dir.file("c") + "' 2>/dev/null");
        // The tool's first line must be the kernel, the word error and the library's whole text;
        // the newline at the end rules out anything added to it.
        EXPECT_EQ(diagnosed.output.rfind(std::string(c.kernel) + ": error: " + error + "\n", 0), 0u)
            << diagnosed.output;
    }
}

}  // namespace
