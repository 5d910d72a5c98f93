#pragma once

#include "filter/filterengine.h"

#include <memory>
#include <string>
#include <vector>

// The path every request of a page takes: ShieldsStore::decide with default shields around the
// engine. Returns the figures as JSON members, each preceded by a comma, for the result line.
std::string shieldsFigures(const std::shared_ptr<const orv::core::FilterEngine> &engine,
    const std::vector<std::string> &urls, const std::vector<std::string> &frameUrls,
    const std::vector<int> &types);
