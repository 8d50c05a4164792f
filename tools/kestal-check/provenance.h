/*
 * What a pair's record says about where its verdict came from, so that
 * --resume never trusts a stale one: the bytes of the part files checked,
 * the build of the tool and of the two libraries it loaded, and the node
 * that ran it; with the digest and the bounded read the batch's inputs use.
 */
#pragma once

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

namespace kestal_check {

// The GNU build ids (hex) of this process's executable and of the loaded
// libkestal and libhostsim, read from their note segments as loaded:
// {"kestal-check": ..., "libkestal": ..., "libhostsim": ...}; a value is
// null when the object carries no build id (never equal to any record's).
const nlohmann::ordered_json& build_identity();

// The scheduler's node name (SLURMD_NODENAME), else the host name.
std::string node_name();

// "sha256:" and the hex digest of the bytes (libcrypto's SHA-256); throws
// std::runtime_error in the one case libcrypto fails, when it cannot allocate.
std::string sha256_digest(const std::string& bytes);

// Reads a whole file of at most limit bytes into text (a larger one is not
// read at all); the reason when it cannot, else empty. With opened, also the
// status of the very file that was read (its owner and mode, checked with no
// window for another file to take its name).
std::string read_limited(const std::string& path, std::size_t limit, std::string* text,
                         struct stat* opened = nullptr);

// "sha256:" and the digest of the file's bytes; empty when it cannot be read.
std::string file_digest(const std::string& path);

}  // namespace kestal_check
