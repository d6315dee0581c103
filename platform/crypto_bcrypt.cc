// AES-128-CBC decryption by the system's Cryptography API: Next Generation (bcrypt).
#include <windows.h>
// After windows.h, whose types it takes.
#include <bcrypt.h>

#include <algorithm>

#include "platform/crypto.h"

namespace airtrove::platform {

struct AesCbcDecryptor::Cipher {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_KEY_HANDLE key = nullptr;
  std::array<uint8_t, 16> chain{};  // the IV of the next block: bcrypt carries it on in place

  ~Cipher() {
    if (key != nullptr) BCryptDestroyKey(key);
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

AesCbcDecryptor::AesCbcDecryptor() = default;
AesCbcDecryptor::~AesCbcDecryptor() = default;

bool AesCbcDecryptor::StartCipher(const std::array<uint8_t, 16>& key,
                                  const std::array<uint8_t, 16>& iv) {
  cipher_ = std::make_unique<Cipher>();
  Cipher& cipher = *cipher_;
  if (!BCRYPT_SUCCESS(
          BCryptOpenAlgorithmProvider(&cipher.algorithm, BCRYPT_AES_ALGORITHM, nullptr, 0))) {
    return false;
  }
  auto* mode = reinterpret_cast<UCHAR*>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_CBC));
  if (!BCRYPT_SUCCESS(BCryptSetProperty(cipher.algorithm, BCRYPT_CHAINING_MODE, mode,
                                        sizeof(BCRYPT_CHAIN_MODE_CBC), 0))) {
    return false;
  }
  std::array<UCHAR, 16> secret;
  std::copy(key.begin(), key.end(), secret.begin());
  if (!BCRYPT_SUCCESS(BCryptGenerateSymmetricKey(cipher.algorithm, &cipher.key, nullptr, 0,
                                                 secret.data(), secret.size(), 0))) {
    return false;
  }
  cipher.chain = iv;
  return true;
}

bool AesCbcDecryptor::DecryptBlocks(char* data, size_t size) {
  Cipher& cipher = *cipher_;
  auto* bytes = reinterpret_cast<UCHAR*>(data);
  while (size > 0) {
    const ULONG count = static_cast<ULONG>(std::min<size_t>(size, size_t{1} << 30));
    ULONG written = 0;
    // No padding flag: the blocks are whole, and the shared code takes the padding off.
    if (!BCRYPT_SUCCESS(BCryptDecrypt(cipher.key, bytes, count, nullptr, cipher.chain.data(),
                                      static_cast<ULONG>(cipher.chain.size()), bytes, count,
                                      &written, 0)) ||
        written != count) {
      return false;
    }
    bytes += count;
    size -= count;
  }
  return true;
}

}  // namespace airtrove::platform
