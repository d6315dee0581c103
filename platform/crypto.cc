// What every cipher backend shares: a message fed in pieces, and its PKCS#7 padding.
#include "platform/crypto.h"

namespace airtrove::platform {
namespace {

constexpr size_t kBlock = 16;

}  // namespace

bool AesCbcDecryptor::Start(const std::array<uint8_t, 16>& key, const std::array<uint8_t, 16>& iv) {
  held_.clear();
  started_ = StartCipher(key, iv);
  return started_;
}

bool AesCbcDecryptor::Update(std::string_view piece, std::string& out) {
  if (!started_) return false;
  held_.append(piece);
  if (held_.size() <= kBlock) return true;
  // Every whole block but the last, which may hold the padding.
  size_t ready = (held_.size() - 1) / kBlock * kBlock;
  if (!DecryptBlocks(held_.data(), ready)) return false;
  out.append(held_, 0, ready);
  held_.erase(0, ready);
  return true;
}

bool AesCbcDecryptor::Finish(std::string& out) {
  if (!started_ || held_.size() != kBlock) return false;
  started_ = false;
  if (!DecryptBlocks(held_.data(), kBlock)) return false;
  const auto padding = static_cast<unsigned char>(held_.back());
  if (padding == 0 || padding > kBlock) return false;
  for (size_t i = kBlock - padding; i < kBlock; ++i) {
    if (static_cast<unsigned char>(held_[i]) != padding) return false;
  }
  out.append(held_, 0, kBlock - padding);
  held_.clear();
  return true;
}

}  // namespace airtrove::platform
