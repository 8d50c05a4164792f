/*
 * Build identity, node name and file digests for the batch's pair records,
 * SHA-256 and the bounded read of the batch's inputs:
 * the build ids come from the ELF notes of the objects this process has
 * loaded (dl_iterate_phdr), so they name exactly what runs, wherever it was
 * installed.
 */
#include "provenance.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kestal_check {

namespace {

// SHA-256 (FIPS 180-4), for digests of part files, pair lists and waiver files.
struct Sha256 {
    std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    unsigned char block[64];
    std::size_t used = 0;
    std::uint64_t length = 0;

    static std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

    void compress() {
        static const std::uint32_t k[64] = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
            0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
            0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
            0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
            0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
            0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
            0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
            0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
            0xc67178f2};
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = std::uint32_t(block[4 * i]) << 24 | std::uint32_t(block[4 * i + 1]) << 16 |
                   std::uint32_t(block[4 * i + 2]) << 8 | std::uint32_t(block[4 * i + 3]);
        for (int i = 16; i < 64; ++i) {
            std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6],
                      hh = h[7];
        for (int i = 0; i < 64; ++i) {
            std::uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
            std::uint32_t ch = (e & f) ^ (~e & g);
            std::uint32_t t1 = hh + s1 + ch + k[i] + w[i];
            std::uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
            std::uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
            std::uint32_t t2 = s0 + maj;
            hh = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
    }

    void add(const unsigned char* data, std::size_t size) {
        length += size;
        for (std::size_t i = 0; i < size; ++i) {
            block[used++] = data[i];
            if (used == 64) {
                compress();
                used = 0;
            }
        }
    }

    std::string hex() {
        std::uint64_t bits = length * 8;
        unsigned char pad = 0x80;
        add(&pad, 1);
        unsigned char zero = 0;
        while (used != 56) add(&zero, 1);
        unsigned char size[8];
        for (int i = 0; i < 8; ++i) size[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
        add(size, 8);
        char text[65];
        for (int i = 0; i < 8; ++i) std::snprintf(text + 8 * i, 9, "%08x", h[i]);
        return std::string(text, 64);
    }
};

// The NT_GNU_BUILD_ID note in one loaded object's segments, as hex.
std::string build_id_of(const dl_phdr_info* info) {
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_NOTE) continue;
        const char* at = reinterpret_cast<const char*>(info->dlpi_addr + segment.p_vaddr);
        const char* end = at + segment.p_memsz;
        while (at + sizeof(ElfW(Nhdr)) <= end) {
            const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
            const char* name = at + sizeof(ElfW(Nhdr));
            const char* desc = name + ((note->n_namesz + 3) & ~3u);
            const char* next = desc + ((note->n_descsz + 3) & ~3u);
            if (next > end) break;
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
    const char* key = nullptr;
    if (name.empty() && ids["kestal-check"].is_null())
        key = "kestal-check";  // the first object is the executable
    else if (name.rfind("libkestal.so", 0) == 0)
        key = "libkestal";
    else if (name.rfind("libhostsim.so", 0) == 0)
        key = "libhostsim";
    if (key) {
        const std::string id = build_id_of(info);
        if (!id.empty()) ids[key] = id;
    }
    return 0;
}

}  // namespace

const nlohmann::ordered_json& build_identity() {
    static const nlohmann::ordered_json ids = [] {
        nlohmann::ordered_json found = {
            {"kestal-check", nullptr}, {"libkestal", nullptr}, {"libhostsim", nullptr}};
        dl_iterate_phdr(note_object, &found);
        return found;
    }();
    return ids;
}

std::string sha256_digest(const std::string& bytes) {
    Sha256 sha;
    sha.add(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return "sha256:" + sha.hex();
}

std::string read_limited(const std::string& path, std::size_t limit, std::string* text) {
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
    if (const char* node = std::getenv("SLURMD_NODENAME"); node && *node) return node;
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) return "";
    return host;
}

std::string file_digest(const std::string& path) {
    // Only a regular file: a named pipe would block the batch, a device never end.
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
    std::ifstream in(path, std::ios::binary);
    if (!in) return "";
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return "";
    return sha256_digest(bytes.str());
}

}  // namespace kestal_check
