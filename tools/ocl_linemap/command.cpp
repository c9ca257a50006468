/*
 * Carries a subcommand from its raw argv to an exit code. runCommand parses the words into
 * Arguments, prints the help or calls the command's run function, and maps standard exceptions
 * thrown on the way to exit codes and messages on stderr. Parsing files an option under its first
 * declared name, so commands look it up by that name whichever spelling was typed. The file
 * helpers clear errno before their calls and throw Failure with the path in front, which
 * runCommand's last handler prints.
 */
#include "command.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>

#include "common/file_handles.h"

namespace ocl_linemap {
namespace {

struct Parsed {
    Arguments arguments;
    bool help = false;
};

// Matches the whole spelling, dashes included. The result points into command.options, so it must
// not outlive the command.
const Option* findOption(const Command& command, const std::string& name) {
    for (const Option& option : command.options) {
        for (const std::string& spelling : option.names) {
            if (spelling == name) return &option;
        }
    }
    return nullptr;
}

void store(Arguments& arguments, const Option& option, const std::string& spelling,
           const std::optional<std::string>& value) {
    // With names {"-o", "--output"}, "--output=x" sets values["-o"] to "x". An option needs at
    // least one name, as front() of an empty vector is undefined.
    const std::string& key = option.names.front();
    arguments.spelling[key] = spelling;
    if (option.takesValue) {
        // Dereferenced unchecked: both parsers throw UsageError before coming here without a value
        // for such an option.
        arguments.values[key] = *value;  // the last one given wins, as with getopt
    } else {
        arguments.flags.insert(key);
    }
}

// The option a long name or, as getopt_long allows, a prefix of one names
// alone; null for "--help". Throws UsageError for an unknown or ambiguous one.
const Option* findLongOption(const Command& command, const std::string& name) {
    // Takes part in the prefix search like a declared option, so "--he" finds the help unless
    // another option also starts that way. It is recognised by its address below.
    static const Option help{{"--help"}};
    if (name == "--help") return nullptr;
    // An exact name wins before prefixes are tried; otherwise "--out" would be ambiguous beside
    // another option's "--output".
    if (const Option* exact = findOption(command, name)) return exact;
    std::vector<const Option*> candidates;
    std::string spellings;
    const auto consider = [&](const Option& option) {
        for (const std::string& spelling : option.names) {
            if (spelling.size() <= 2 || spelling.compare(0, name.size(), name) != 0) continue;
            // Two long spellings of one option may share the prefix; the option counts once, so
            // that is not an ambiguity.
            if (std::find(candidates.begin(), candidates.end(), &option) == candidates.end()) {
                candidates.push_back(&option);
            }
            spellings += (spellings.empty() ? "" : ", ") + spelling;
        }
    };
    consider(help);
    for (const Option& option : command.options) consider(option);
    if (candidates.empty()) throw UsageError("unknown option " + name);
    if (candidates.size() > 1) throw UsageError("option " + name + " is ambiguous (" + spellings + ")");
    return candidates.front() == &help ? nullptr : candidates.front();
}

// Long options: "--name", "--name=VALUE", "--name VALUE", each name or a
// prefix that names one option alone.
void parseLong(const Command& command, const std::string& arg, int& i, int argc, char** argv, Parsed& parsed) {
    // The first '=' splits the word, so "--name=a=b" has the value "a=b". Without one, equals is
    // npos and substr returns the whole argument.
    const std::size_t equals = arg.find('=');
    const std::string given = arg.substr(0, equals);
    const Option* option = findLongOption(command, given);
    if (option == nullptr) {
        parsed.help = true;
        return;
    }
    // Messages use the spelling the prefix stands for.
    std::string name = given;
    // An exact spelling ends the search; for a prefix, the last long spelling that starts with it
    // is kept.
    for (const std::string& spelling : option->names) {
        if (spelling.size() > 2 && spelling.compare(0, given.size(), given) == 0) {
            name = spelling;
            if (spelling == given) break;
        }
    }
    std::optional<std::string> value;
    if (equals != std::string::npos) {
        if (!option->takesValue) throw UsageError(name + " takes no value");
        value = arg.substr(equals + 1);
    } else if (option->takesValue) {
        if (i + 1 >= argc) throw UsageError(name + " needs a value");
        // The next word is taken as it stands, even with a leading dash. Advancing the caller's i
        // keeps parse from reading it again.
        value = argv[++i];
    }
    store(parsed.arguments, *option, name, value);
}

// Short options, clustered as getopt allows: "-h", "-oFILE", "-o FILE".
void parseShort(const Command& command, const std::string& arg, int& i, int argc, char** argv, Parsed& parsed) {
    for (std::size_t j = 1; j < arg.size(); ++j) {
        const std::string name = std::string("-") + arg[j];
        if (name == "-h") {
            // The rest of the cluster is still parsed, so an unknown letter after "-h" gives a
            // usage error instead of the help.
            parsed.help = true;
            continue;
        }
        const Option* option = findOption(command, name);
        if (option == nullptr) throw UsageError("unknown option " + name);
        if (!option->takesValue) {
            store(parsed.arguments, *option, name, std::nullopt);
            continue;
        }
        // For "-oFILE", j is 1 and the value is substr(2), "FILE". Letters after an option with a
        // value belong to that value, hence the return below.
        if (j + 1 < arg.size()) {
            store(parsed.arguments, *option, name, arg.substr(j + 1));
        } else if (i + 1 < argc) {
            store(parsed.arguments, *option, name, std::string(argv[++i]));
        } else {
            throw UsageError(name + " needs a value");
        }
        return;
    }
}

Parsed parse(const Command& command, int argc, char** argv) {
    Parsed parsed;
    bool optionsEnded = false;
    // Starts at 0, so argv must begin after the command's name; a program name there would become
    // an operand.
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            parsed.arguments.positional.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg[1] == '-') {
            parseLong(command, arg, i, argc, argv, parsed);
        } else {
            parseShort(command, arg, i, argc, argv, parsed);
        }
    }
    return parsed;
}

// The reason of the last failed system call, never "Success".
int lastError() { return errno != 0 ? errno : EIO; }

}  // namespace

std::string aboutPath(const std::string& path, const std::string& reason) { return "'" + path + "': " + reason; }

Failure systemFailure(const std::string& path, int error) { return Failure(aboutPath(path, std::strerror(error))); }

void printWarning(const std::string& command, const std::string& text) {
    std::fprintf(stderr, "ocl-linemap %s: warning: %s\n", command.c_str(), printable(text).c_str());
}

std::string printable(const std::string& text) {
    std::string shown;
    shown.reserve(text.size());
    // The buffer fits exactly: backslash, 'x', two hex digits and the terminator. The unsigned
    // parameter keeps a byte from widening to more digits.
    const auto escape = [&shown](unsigned char byte) {
        char code[5];
        std::snprintf(code, sizeof code, "\\x%02x", byte);
        shown += code;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // U+0080 to U+009F, which some terminals obey as controls.
        const bool c1 = byte == 0xc2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xe0) == 0x80;
        // The bytes c2 9b become "\xc2\x9b", and the increment skips the second one. c2 a9 fails
        // the mask test, since a9 & e0 is a0, and passes through unchanged.
        if (c1) {
            escape(byte);
            escape(static_cast<unsigned char>(text[++i]));
        } else if (byte < 0x20 || byte == 0x7f) {
            escape(byte);
        } else {
            shown += text[i];
        }
    }
    return shown;
}

std::string Arguments::value(const std::string& option, const std::string& fallback) const {
    auto found = values.find(option);
    return found == values.end() ? fallback : found->second;
}

void Arguments::requirePositional(std::size_t count) const {
    requireAtLeast(count);
    // With count 1 and operands a, b and c, the message names b, the first surplus one.
    if (positional.size() > count) throw UsageError("unexpected argument " + positional[count]);
}

void Arguments::requireAtLeast(std::size_t count) const {
    if (positional.size() < count) throw UsageError("missing arguments");
}

int runCommand(const Command& command, int argc, char** argv) {
    const auto fail = [&command](const std::string& text) {
        std::fprintf(stderr, "ocl-linemap %s: error: %s\n", command.name, printable(text).c_str());
        return exitFailed;
    };
    // The handlers run from specific to general: UsageError and system_error are also
    // std::exception, so the last handler placed first would swallow them and their exit code or
    // wording.
    try {
        Parsed parsed = parse(command, argc, argv);
        // Tested before run, so --help works without the operands the command requires.
        if (parsed.help) {
            std::printf("usage: ocl-linemap %s\n\n%s", command.synopsis, command.description);
            return exitOk;
        }
        return command.run(parsed.arguments);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "ocl-linemap %s: error: %s\nusage: ocl-linemap %s\n", command.name, e.what(),
                     command.synopsis);
        return exitUsage;
    } catch (const std::bad_alloc&) {
        // The runtime's own texts ("std::bad_alloc", "vector::_M_...") mean
        // nothing to a user; the system's word for it does.
        return fail(std::strerror(ENOMEM));
    } catch (const std::length_error&) {
        return fail(std::strerror(ENOMEM));
    } catch (const std::system_error& e) {
        return fail(e.code().message());
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

common::ByteArray readInput(const std::string& path) {
    // One reader for files and pipes alike: standard input by its name.
    const std::string source = path == standardStream ? "/dev/stdin" : path;
    common::ByteArray bytes;
    // Cleared so that lastError cannot report an error left by an earlier call; if the failure
    // sets none, it gives EIO.
    errno = 0;
    if (common::readWholeFile(source, bytes) != common::FileRead::ok) throw systemFailure(path, lastError());
    return bytes;
}

void writeOutput(const std::string& path, const common::ByteArray& data) {
    errno = 0;
    if (path == standardStream) {
        const std::size_t written = std::fwrite(data.data(), 1, data.size(), stdout);
        // Small output may still sit in the stdio buffer, so only the flush shows whether it could
        // be written.
        if (written != data.size() || std::fflush(stdout) != 0) throw systemFailure(path, lastError());
        return;
    }
    // "wb" truncates an existing file at once; its old content is gone even when a later write
    // fails.
    common::FileHandle file(std::fopen(path.c_str(), "wb"));
    if (!file) throw systemFailure(path, lastError());
    if (std::fwrite(data.data(), 1, data.size(), file.get()) != data.size()) throw systemFailure(path, lastError());
    // Closing is where a full disk shows.
    if (std::fclose(file.release()) != 0) throw systemFailure(path, lastError());
}

InputPath::InputPath(const std::string& given) : given_(given) {
    if (given == standardStream) {
        // Kept outside the try: readInput's Failure is a runtime_error that already names the
        // path, and the handler below would prefix it again.
        const common::ByteArray bytes = readInput(given);
        try {
            copy_.emplace(bytes.data(), bytes.size());
        } catch (const std::runtime_error& e) {
            throw Failure(aboutPath(given, e.what()));
        }
        return;
    }
    // Reading a byte also catches what opens but cannot be read (a directory).
    errno = 0;
    common::FileHandle file(std::fopen(given.c_str(), "rb"));
    if (!file) throw systemFailure(given, lastError());
    (void)std::fgetc(file.get());
    // An empty file passes: fgetc returns EOF there without setting the error flag. Only a real
    // read error is reported here.
    if (std::ferror(file.get()) != 0) throw systemFailure(given, lastError());
}

}  // namespace ocl_linemap
