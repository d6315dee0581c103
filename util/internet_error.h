// The network library's detailed failure text.
#pragma once

#include <string>

namespace airtrove {

/// The calling thread's last detailed failure text from the network layer (what it said about
/// the last failed open or read), at most 16,383 characters; empty when it gave none.
std::u16string InternetErrorText();

}  // namespace airtrove
