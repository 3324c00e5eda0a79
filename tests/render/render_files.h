#pragma once
// Small files for the renderer's tests: a fresh folder per test and helpers
// that write presets and shaders into it.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class RenderFolder {
public:
    RenderFolder() {
        char pattern[] = "/tmp/korvane-render-XXXXXX";
        const char* made = mkdtemp(pattern);
        path_ = made ? made : "";
    }
    ~RenderFolder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::string& Path() const { return path_; }
    std::string Write(const std::string& relative, const std::string& text) const {
        std::string full = path_ + "/" + relative;
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        std::ofstream(full, std::ios::binary) << text;
        return full;
    }

private:
    std::string path_;
};

// A pass that copies its source.
inline const char* kCopyShader =
    "in vec2 vTexCoord;\nout vec4 FragColor;\nuniform sampler2D Source;\n"
    "void main() { FragColor = texture(Source, vTexCoord); }\n";
