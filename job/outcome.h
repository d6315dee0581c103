// How a stage of a job ended.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace airtrove {

/// The text of a stage that saw the abort signal; returned without being logged.
inline constexpr std::u16string_view kAborted = u"* aborted";

/// The text of a new episode identical to the previous one: the job ends, but not as a failure.
inline constexpr std::u16string_view kAlreadyDownloaded =
    u"* This file has already been downloaded.";

/// The end of a stage (or of a step inside one) and its text: empty when done, "* aborted"
/// (unlogged) when aborted, the logged message when failed or when the episode was a repeat.
/// Callers decide by kind, never by comparing texts.
struct Outcome {
  enum class Kind { done, repeat, failed, aborted };
  Kind kind = Kind::done;
  std::u16string text;

  static Outcome Done() { return {}; }
  static Outcome Repeat() { return {Kind::repeat, std::u16string(kAlreadyDownloaded)}; }
  static Outcome Failed(std::u16string text) { return {Kind::failed, std::move(text)}; }
  static Outcome Aborted() { return {Kind::aborted, std::u16string(kAborted)}; }

  bool IsDone() const { return kind == Kind::done; }
};

}  // namespace airtrove
