/*
 * Build identity, node name and file digests for the batch's pair records,
 * SHA-256 (libcrypto's) and the bounded read of the batch's inputs:
 * the build ids come from the ELF notes of the objects this process has
 * loaded (dl_iterate_phdr), so they name exactly what runs, wherever it was
 * installed.
 */
#include "provenance.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kestal_check {

namespace {

// The NT_GNU_BUILD_ID note in one loaded object's segments, as hex.
std::string build_id_of(const dl_phdr_info* info) {
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_NOTE) continue;
        // Segment addresses are relative to where the object was loaded, so the load address is
        // added to reach the note in memory.
        const char* at = reinterpret_cast<const char*>(info->dlpi_addr + segment.p_vaddr);
        const char* end = at + segment.p_memsz;
        while (at + sizeof(ElfW(Nhdr)) <= end) {
            const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
            const char* name = at + sizeof(ElfW(Nhdr));
            // Name and description are each padded to a multiple of 4: a size of 5 takes 8 bytes,
            // one of 20 stays 20.
            const char* desc = name + ((note->n_namesz + 3) & ~3u);
            const char* next = desc + ((note->n_descsz + 3) & ~3u);
            // A note that claims to reach past the segment ends the walk of that segment before
            // its name or description is read.
            if (next > end) break;
            // The name size of 4 counts the terminating zero of "GNU", and memcmp compares it too.
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 &&
                std::memcmp(name, "GNU", 4) == 0) {
                static const char digits[] = "0123456789abcdef";
                std::string hex;
                for (unsigned j = 0; j < note->n_descsz; ++j) {
                    const auto byte = static_cast<unsigned char>(desc[j]);
                    hex += digits[byte >> 4];
                    hex += digits[byte & 15];
                }
                return hex;
            }
            at = next;
        }
    }
    return "";
}

// The object's file name without its directory ("" for the executable).
std::string base_name(const char* path) {
    if (!path) return "";
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

int note_object(dl_phdr_info* info, std::size_t, void* data) {
    auto& ids = *static_cast<nlohmann::ordered_json*>(data);
    const std::string name = base_name(info->dlpi_name);
    // Stays null for objects the record does not name. The library tests match only the start of
    // the file name, so a version suffix such as ".so.1" is accepted.
    const char* key = nullptr;
    if (name.empty() && ids["kestal-check"].is_null())
        key = "kestal-check";  // the first object is the executable
    else if (name.rfind("libkestal.so", 0) == 0)
        key = "libkestal";
    else if (name.rfind("libhostsim.so", 0) == 0)
        key = "libhostsim";
    if (key) {
        const std::string id = build_id_of(info);
        // An object without a build id leaves its entry null.
        if (!id.empty()) ids[key] = id;
    }
    // Zero lets dl_iterate_phdr go on to the next object; any other value would stop it.
    return 0;
}

}  // namespace

const nlohmann::ordered_json& build_identity() {
    // The walk runs once, at the first call, and its answer is kept. Both libraries must be loaded
    // by then: one loaded later would stay null.
    static const nlohmann::ordered_json ids = [] {
        nlohmann::ordered_json found = {
            {"kestal-check", nullptr}, {"libkestal", nullptr}, {"libhostsim", nullptr}};
        dl_iterate_phdr(note_object, &found);
        return found;
    }();
    return ids;
}

std::string sha256_digest(const std::string& bytes) {
    // libcrypto's one-shot digest; it fails only when it cannot allocate.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1 ||
        size != 32)
        throw std::runtime_error("libcrypto could not compute a SHA-256 digest");
    static const char hex[] = "0123456789abcdef";
    std::string text = "sha256:";
    for (unsigned int i = 0; i < size; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

std::string read_limited(const std::string& path, std::size_t limit, std::string* text,
                         struct stat* opened) {
    text->clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::strerror(errno);
    struct stat st;
    std::string problem;
    if (fstat(fd, &st) != 0)
        problem = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        problem = "not a regular file";
    else if (std::uintmax_t(st.st_size) > limit)
        problem = std::to_string(st.st_size) + " bytes, more than the " + std::to_string(limit) +
                  " bytes this input may have";
    else
        text->reserve(std::size_t(st.st_size));  // held once, not grown by doubling
    if (opened && problem.empty()) *opened = st;
    char buffer[65536];
    while (problem.empty()) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) problem = std::strerror(errno);
        if (got <= 0) break;
        if (text->size() + std::size_t(got) > limit)
            problem = "more than the " + std::to_string(limit) + " bytes this input may have";
        else
            text->append(buffer, std::size_t(got));
    }
    close(fd);
    if (!problem.empty()) text->clear();
    return problem;
}

std::string node_name() {
    // A variable that is set but empty counts as missing and falls through to the host name.
    if (const char* node = std::getenv("SLURMD_NODENAME"); node && *node) return node;
    // The zeroed buffer and the length one short keep the name terminated even if it fills the
    // space.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) return "";
    return host;
}

std::string file_digest(const std::string& path) {
    // Only a regular file: a named pipe would block the batch, a device never end.
    struct stat st;
    // stat follows symbolic links, so a link to a regular file is digested by its target's bytes.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
    std::ifstream in(path, std::ios::binary);
    if (!in) return "";
    // The whole file is held in memory, with no limit as in read_limited. An empty file gives the
    // digest of no bytes, which differs from the empty string returned on failure.
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return "";
    return sha256_digest(bytes.str());
}

}  // namespace kestal_check
