#pragma once

#include <span>
#include <string_view>

namespace vq::web {

// A file of the page, built into the program (nothing is fetched at run time).
struct PageFile {
    std::string_view path;  // "/", "/clock.js"
    std::string_view contentType;
    std::string_view body;
};

std::span<const PageFile> pageFiles();
// The file at a request's path (the query left out), or null.
const PageFile* pageFileAt(std::string_view target);

}  // namespace vq::web
