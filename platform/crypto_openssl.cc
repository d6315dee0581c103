// AES-128-CBC decryption by OpenSSL's libcrypto.
#include <openssl/evp.h>

#include <algorithm>

#include "platform/crypto.h"

namespace airtrove::platform {

struct AesCbcDecryptor::Cipher {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();

  ~Cipher() { EVP_CIPHER_CTX_free(context); }
};

AesCbcDecryptor::AesCbcDecryptor() = default;
AesCbcDecryptor::~AesCbcDecryptor() = default;

bool AesCbcDecryptor::StartCipher(const std::array<uint8_t, 16>& key,
                                  const std::array<uint8_t, 16>& iv) {
  cipher_ = std::make_unique<Cipher>();
  if (cipher_->context == nullptr) return false;
  if (EVP_DecryptInit_ex(cipher_->context, EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) !=
      1) {
    return false;
  }
  // The padding is taken off by the shared code, the same for every backend.
  return EVP_CIPHER_CTX_set_padding(cipher_->context, 0) == 1;
}

bool AesCbcDecryptor::DecryptBlocks(char* data, size_t size) {
  auto* bytes = reinterpret_cast<unsigned char*>(data);
  while (size > 0) {
    // EVP takes an int count: a large piece goes in whole blocks of at most 1 GiB.
    const int count = static_cast<int>(std::min<size_t>(size, size_t{1} << 30));
    int written = 0;
    if (EVP_DecryptUpdate(cipher_->context, bytes, &written, bytes, count) != 1 ||
        written != count) {
      return false;
    }
    bytes += count;
    size -= static_cast<size_t>(count);
  }
  return true;
}

}  // namespace airtrove::platform
