// The tool's whole command-line vocabulary: the eleven option objects with their defaults, the
// list `params` that the parser walks, and the cutting of ':'-separated file lists.
// Definition order is construction order: the thread pool's statics first (its header comes
// first), then the objects in the order below, then `params`, which is destroyed before them.
#pragma once

#include "Tessik/ThreadPool.h"

#include "Tessik/CmdLineParser.h"

#include <sstream>
#include <string>
#include <vector>

namespace Quorvel {

inline CmdLineParameterArray<std::string, 2> in("in", {"", ""});
inline CmdLineParameterArray<std::string, 2> mask("mask", {"", ""});
inline CmdLineParameterArray<unsigned int, 2> stratified("stratified", {2u, 8u});
inline CmdLineParameterArray<unsigned int, 2> tavixNum("tavixNum", {4294967295u, 1000u});
inline CmdLineParameter<unsigned int> tavixHalfRes("tavixHalfRes", 5u);
inline CmdLineParameter<double> fitDev("fitDev", 1.0);
// A placeholder: when the option is absent main sets twice the half resolution before any use.
inline CmdLineParameter<double> tavixRadius("tavixRadius", 0.0);
inline CmdLineReadable noColor("noColor");
inline CmdLineReadable noNormalize("noNormalize");
inline CmdLineReadable keepUnsupported("keepUnsupported");
inline CmdLineReadable verbose("verbose");

// Matching and listing order, which differs from the construction order above.
inline const std::vector<CmdLineReadable*> params = {
    &in,      &mask,       &fitDev,      &tavixHalfRes,    &tavixRadius, &tavixNum,
    &noColor, &stratified, &noNormalize, &keepUnsupported, &verbose};

// Every ':' ends an item; what follows the last ':' is an item only when it is not empty.
inline std::vector<std::string> SplitList(const std::string& list) {
    std::vector<std::string> items;
    std::istringstream stream(list);
    std::string item;
    // getline fails only when it consumed nothing, not even a ':'.
    while (std::getline(stream, item, ':'))
        items.push_back(item);
    return items;
}

} // namespace Quorvel
