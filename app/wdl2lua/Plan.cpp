#include "app/wdl2lua/Plan.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

namespace wendle {

namespace fs = std::filesystem;

namespace {

std::string FilePattern(const BatchOptions& options) {
    return options.listings ? "*.lbc" : "*.wdl";
}

// A file the walk found, or a folder or file it could not read.
struct Found {
    std::string path;
    Failure failure;
};

// The files of `folder` that the batch converts, and of its subfolders with -r, and every
// folder or entry on the way that could not be read. Links to files are followed, links to
// folders are not walked into.
void Walk(const std::string& folder, const BatchOptions& options, std::vector<Found>& found) {
    const std::string suffix = FilePattern(options).substr(1);
    // "ARRAY.WDL" is as much a chunk as "array.wdl": the case of the extension is not looked
    // at, so no file is passed over for it.
    const auto hasSuffix = [&suffix](const std::string& name) {
        if (name.size() <= suffix.size()) {
            return false;
        }
        const std::string_view end = std::string_view(name).substr(name.size() - suffix.size());
        return std::equal(end.begin(), end.end(), suffix.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == b;
        });
    };
    std::error_code error;
    fs::directory_iterator entries(fs::path(folder), error);
    if (error) {
        found.push_back({folder, "cannot read the folder: " + error.message()});
        return;
    }
    std::vector<std::string> subfolders;
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::directory_entry& entry = *entries;
        const std::string name = entry.path().filename().native();
        const std::string path = steps::JoinPath(folder, name);
        const bool wanted = hasSuffix(name);
        if (!wanted && !options.recursive) {
            continue;
        }
        // What the entry is, links followed; an entry that cannot be looked up (a link that
        // loops, a path too long) may be a folder or a file to convert, and is told.
        std::error_code kindError;
        const fs::file_status status = entry.status(kindError);
        if (kindError) {
            found.push_back({path, "cannot read: " + kindError.message()});
        } else if (options.recursive && fs::is_directory(status) && !entry.is_symlink(kindError)) {
            subfolders.push_back(path);
        } else if (wanted && fs::is_regular_file(status)) {
            found.push_back({path, std::nullopt});
        }
    }
    if (error) {
        found.push_back({folder, "cannot read the folder: " + error.message()});
    }
    for (const std::string& subfolder : subfolders) {
        Walk(subfolder, options, found);
    }
}

// `path` made absolute and cleaned of "." and "..", without a trailing "/".
fs::path Absolute(const std::string& path) {
    fs::path absolute = (fs::path(steps::CurrentFolder()) / path).lexically_normal();
    if (!absolute.has_filename() && absolute.has_relative_path()) {
        absolute = absolute.parent_path();
    }
    return absolute;
}

// One spelling per file system entry, so that "a.wdl" and "./a.wdl" are the same file.
std::string Identity(const std::string& path) {
    return Absolute(path).native();
}

} // namespace

bool IsFolder(const std::string& path) {
    std::error_code error;
    return fs::is_directory(fs::path(path), error);
}

std::vector<Conversion> PlanConversions(const BatchOptions& options) {
    std::vector<Conversion> plan;
    std::set<std::string> inputsSeen;
    std::map<std::string, std::string> writerOfOutput; // output identity -> its input
    // `subfolder`: where below -o DIR the output goes, the input's folder relative to the
    // folder given on the command line.
    auto add = [&](const std::string& input, const std::string& subfolder, const Failure& failure) {
        const std::string identity = input == kStandardInput ? input : Identity(input);
        if (!inputsSeen.insert(identity).second) {
            return;
        }
        Conversion conversion;
        conversion.input = input;
        conversion.failure = failure;
        if (options.outputFolder.empty()) {
            conversion.outputFolder = steps::FolderPart(input);
        } else {
            conversion.outputFolder = subfolder.empty()
                                          ? options.outputFolder
                                          : steps::JoinPath(options.outputFolder, subfolder);
            conversion.makesOutputFolder = true;
        }
        if (!options.toStdout && !failure) {
            conversion.outputPath = steps::OutputPath(conversion.outputFolder,
                                                      input == kStandardInput ? "stdin" : input);
            const std::string output = Identity(conversion.outputPath);
            if (const auto writer = writerOfOutput.find(output); writer != writerOfOutput.end()) {
                conversion.failure =
                    conversion.outputPath + " is already the output of " + writer->second;
            } else {
                writerOfOutput.emplace(output, input);
            }
        }
        plan.push_back(conversion);
    };

    for (const std::string& path : options.paths) {
        if (path == kStandardInput || !IsFolder(path)) {
            add(path, {}, std::nullopt);
            continue;
        }
        std::vector<Found> found;
        Walk(path, options, found);
        // The walk's order is the file system's; sorted, a batch reads the same every time.
        std::sort(found.begin(), found.end(),
                  [](const Found& a, const Found& b) { return a.path < b.path; });
        const fs::path root = Absolute(path);
        for (const Found& one : found) {
            std::string subfolder =
                Absolute(steps::FolderPart(one.path)).lexically_relative(root).native();
            add(one.path, subfolder == "." ? std::string() : subfolder, one.failure);
        }
        if (found.empty()) {
            std::string nothing = "no " + FilePattern(options) + " files here";
            if (!options.recursive) {
                nothing += " (-r also searches the subfolders)";
            }
            plan.push_back({path, {}, {}, nothing});
        }
    }
    return plan;
}

} // namespace wendle
