// Decrypting what a server encrypted with a key it hands out (AES-128-CBC with PKCS#7 padding,
// as HLS segments are): the system's cipher library does the blocks.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace airtrove::platform {

/// One message decrypted with AES-128 in CBC mode, its PKCS#7 padding removed, fed in pieces of
/// any size: Start, then Update for each piece, then Finish.
class AesCbcDecryptor {
 public:
  AesCbcDecryptor();
  ~AesCbcDecryptor();
  AesCbcDecryptor(const AesCbcDecryptor&) = delete;
  AesCbcDecryptor& operator=(const AesCbcDecryptor&) = delete;

  /// Starts a message with key and iv, forgetting any before. False when the system's library
  /// cannot (then Update and Finish fail too).
  bool Start(const std::array<uint8_t, 16>& key, const std::array<uint8_t, 16>& iv);

  /// Decrypts the next piece of the message, appending the plain text to out as far as it is
  /// known (the last block is held back until Finish). False when the library fails.
  bool Update(std::string_view piece, std::string& out);

  /// Ends the message: appends the last block's plain text without its padding. False (nothing
  /// appended) when the message is no whole number of blocks or its padding is not PKCS#7 (the
  /// sign of a wrong key or IV).
  bool Finish(std::string& out);

 private:
  struct Cipher;  // the system library's AES-128-CBC decryption, defined by the backend

  /// The backend's primitives: a fresh cipher, and whole blocks decrypted in place in the chain.
  bool StartCipher(const std::array<uint8_t, 16>& key, const std::array<uint8_t, 16>& iv);
  bool DecryptBlocks(char* data, size_t size);

  std::unique_ptr<Cipher> cipher_;
  std::string held_;  // cipher text not yet decrypted: at most one block and what follows it
  bool started_ = false;
};

}  // namespace airtrove::platform
