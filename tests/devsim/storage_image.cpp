/*
 * Packs a device's policy, seed and token files into one blob and back, and moves the token files
 * between a directory and a list. The blob is the magic, a format word, six policy words, the
 * seed, the file count, a name and content per file, and a SHA-256 digest of all that.
 * unpackStorage checks the digest before it reads any field, and reports a malformed blob as
 * nullopt. packStorage and unpackStorage must keep the same field order.
 */
#include "storage_image.h"

#include <openssl/sha.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace devsim {
namespace fs = std::filesystem;
namespace {

constexpr char kMagic[4] = {'V', 'X', 'B', 'K'};
constexpr uint32_t kFormat = 1;

// Least significant byte first whatever the host's byte order: 1 becomes 01 00 00 00.
void putWord(std::vector<uint8_t>& out, uint32_t word) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(word >> (8 * i)));
}

// The length goes first, so empty content is four zero bytes and "abc" takes seven.
void putBytes(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
  putWord(out, static_cast<uint32_t>(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// A cursor over bytes it does not own, which must outlive it. Every read checks the remaining
// length first and throws when it falls short.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool atEnd() const { return p_ == end_; }
  uint32_t word() {
    need(4);
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w |= static_cast<uint32_t>(p_[i]) << (8 * i);
    p_ += 4;
    return w;
  }
  std::vector<uint8_t> bytes() {
    uint32_t n = word();
    // Checked before the vector is made, so a huge stored length throws instead of allocating.
    need(n);
    std::vector<uint8_t> out(p_, p_ + n);
    p_ += n;
    return out;
  }

 private:
  void need(size_t n) const {
    if (n > static_cast<size_t>(end_ - p_)) throw std::runtime_error("truncated");
  }
  const uint8_t* p_;
  const uint8_t* end_;
};

// A stored path must stay inside the token directory.
bool safeRelativePath(const std::string& name) {
  fs::path p(name);
  // An absolute name would replace the token directory when joined to it. Whole components are
  // compared below, so "a/../b" is refused and "a..b" is accepted.
  if (name.empty() || p.is_absolute()) return false;
  for (const auto& part : p)
    if (part == ".." || part == ".") return false;
  return true;
}

}  // namespace

std::vector<uint8_t> packStorage(const StorageImage& image) {
  std::vector<uint8_t> out(std::begin(kMagic), std::end(kMagic));
  putWord(out, kFormat);
  const DevicePolicy& p = image.policy;
  for (uint32_t w : {p.maxUserLoginFailures, p.maxSOLoginFailures, p.sessionTimeoutMinutes, p.bitOptions,
                     p.minPinLength, p.maxPinLength})
    putWord(out, w);
  putBytes(out, image.bitcoinSeed);
  putWord(out, static_cast<uint32_t>(image.files.size()));
  for (const auto& [name, content] : image.files) {
    putBytes(out, std::vector<uint8_t>(name.begin(), name.end()));
    putBytes(out, content);
  }
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(out.data(), out.size(), digest);
  out.insert(out.end(), digest, digest + sizeof digest);
  return out;
}

std::optional<StorageImage> unpackStorage(const std::vector<uint8_t>& blob) {
  // The least size is 4 + 32 = 36 bytes, which keeps the subtraction below from wrapping around.
  if (blob.size() < sizeof kMagic + SHA256_DIGEST_LENGTH || !std::equal(kMagic, kMagic + 4, blob.begin()))
    return std::nullopt;
  const size_t body = blob.size() - SHA256_DIGEST_LENGTH;
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(blob.data(), body, digest);
  if (!std::equal(digest, digest + sizeof digest, blob.begin() + body)) return std::nullopt;
  try {
    // Ends where the digest begins, so a length in the body cannot reach into it.
    Reader in(blob.data() + sizeof kMagic, body - sizeof kMagic);
    if (in.word() != kFormat) return std::nullopt;
    StorageImage image;
    DevicePolicy& p = image.policy;
    for (uint32_t* w : {&p.maxUserLoginFailures, &p.maxSOLoginFailures, &p.sessionTimeoutMinutes, &p.bitOptions,
                        &p.minPinLength, &p.maxPinLength})
      *w = in.word();
    image.bitcoinSeed = in.bytes();
    const uint32_t count = in.word();
    // The count reserves nothing; one larger than the files present ends in a failed read and
    // nullopt.
    for (uint32_t i = 0; i < count; ++i) {
      std::vector<uint8_t> name = in.bytes();
      std::string path(name.begin(), name.end());
      if (!safeRelativePath(path)) return std::nullopt;
      image.files.emplace_back(std::move(path), in.bytes());
    }
    // Bytes left over after the last file make the blob invalid.
    if (!in.atEnd()) return std::nullopt;
    return image;
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> readTokenFiles(const fs::path& tokenDir) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  for (const auto& entry : fs::recursive_directory_iterator(tokenDir)) {
    // Only regular files are kept, so an empty directory is lost in the image.
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) throw std::runtime_error("cannot read " + entry.path().string());
    files.emplace_back(fs::relative(entry.path(), tokenDir).generic_string(), std::move(content));
  }
  // Directory order is unspecified; sorting gives the same files the same blob and digest.
  std::sort(files.begin(), files.end());
  return files;
}

void writeTokenFiles(const fs::path& tokenDir, const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files) {
  // Old entries go first, so files not in the list do not survive. A write that fails later throws
  // with the old content already gone.
  for (const auto& entry : fs::directory_iterator(tokenDir)) fs::remove_all(entry.path());
  for (const auto& [name, content] : files) {
    const fs::path path = tokenDir / name;
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
  }
}

}  // namespace devsim
