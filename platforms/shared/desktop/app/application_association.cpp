// Registering the program as the opener of game descriptors (.krvx) for the
// current user: a desktop entry and a MIME type in the user's data folder,
// then the MIME database and the default application brought up to date.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/application.h"
#include "base/host_files.h"
#include "base/log.h"

namespace {

constexpr const char* kSource = "platforms/shared/desktop/app/application_association";
constexpr size_t kMaxExecutablePath = 4096;

// Runs a program with its arguments (no shell) and waits; true when it
// ended with code 0.
bool RunTool(const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ok) Log::Print("ERROR [%s:%d] %s failed", kSource, __LINE__, args[0].c_str());
    return ok;
}

bool WriteText(const std::string& path, const std::string& text) {
    size_t cut = path.find_last_of('/');
    if (cut != std::string::npos && !MakeDirectories(path.substr(0, cut).c_str())) return false;
    return WriteFileAtomic(path.c_str(), text.data(), text.size());
}

}  // namespace

std::string application_user_data_folder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/') return data;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.local/share";
    return std::string();
}

bool application_desktop_exec_quote(const std::string& path, std::string& out) {
    out.clear();
    std::string quoted = "\"";
    for (char c : path) {
        // Control characters have no place in an Exec line.
        if ((unsigned char)c < 0x20 || c == 0x7F) return false;
        // Inside a quoted argument these four take a backslash; a percent
        // sign would start a field code.
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%')
            quoted += "%%";
        else
            quoted += c;
    }
    quoted += '"';
    // The key's value is a string, whose own escape doubles each backslash.
    for (char c : quoted) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return true;
}

bool application_register_file_association_for(const std::string& executable) {
    std::string data = application_user_data_folder();
    std::string exec;
    if (data.empty() || executable.empty() || executable[0] != '/' || executable.size() >= kMaxExecutablePath ||
        !application_desktop_exec_quote(executable, exec)) {
        Log::Print("ERROR [%s:%d] Unable to associate .krvx files: no data folder or an unusable program path", kSource,
                   __LINE__);
        return false;
    }
    const std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Korvane\n"
        "Comment=Runs DOS games on an emulated PC\n"
        "Exec=" +
        exec +
        " %f\n"
        "Terminal=false\n"
        "Categories=Game;Emulator;\n"
        "MimeType=application/x-korvane-game;\n";
    const std::string mime =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
        "  <mime-type type=\"application/x-korvane-game\">\n"
        "    <comment>Korvane game</comment>\n"
        "    <glob pattern=\"*.krvx\"/>\n"
        "  </mime-type>\n"
        "</mime-info>\n";
    if (!WriteText(data + "/applications/korvane.desktop", entry) ||
        !WriteText(data + "/mime/packages/korvane.xml", mime)) {
        Log::Print("ERROR [%s:%d] Unable to write the .krvx association files in %s", kSource, __LINE__, data.c_str());
        return false;
    }
    return RunTool({"update-mime-database", data + "/mime"}) &&
           RunTool({"xdg-mime", "default", "korvane.desktop", "application/x-korvane-game"});
}

bool application_register_file_association() {
    char path[kMaxExecutablePath];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    if (n <= 0 || (size_t)n >= sizeof path) return false;
    return application_register_file_association_for(std::string(path, (size_t)n));
}
