#include "viewers/rich_text/read/ruby_fields.h"

#include <cstddef>
#include <vector>

namespace orvik::richtext {
namespace {

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The arguments inside the parentheses that open at `open`, split at the
// commas between them (a backslash's comma "\," is the text's own); none
// when they do not close.
std::optional<std::vector<std::string_view>> arguments(std::string_view text, std::size_t open,
                                                       std::size_t& close) {
  std::vector<std::string_view> found;
  int depth = 0;
  std::size_t from = open + 1;
  for (std::size_t at = open; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '\\') {
      ++at;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      found.push_back(text.substr(from, at - from));
      close = at;
      return found;
    } else if (c == ',' && depth == 1) {
      found.push_back(text.substr(from, at - from));
      from = at + 1;
    }
  }
  return std::nullopt;
}


// The arguments of an equation's overstrike "\o(…,…)" (its alignment "\ad",
// "\ac" … between), or none when the instruction is no such equation.
std::optional<std::vector<std::string_view>> overstruck(std::string_view instruction) {
  instruction = trimmed(instruction);
  if (instruction.size() < 3 || (instruction.substr(0, 2) != "EQ" && instruction.substr(0, 2) != "eq") ||
      (instruction[2] != ' ' && instruction[2] != '\\')) {
    return std::nullopt;
  }
  std::size_t at = instruction.find("\\o");
  while (at != std::string_view::npos && at + 2 < instruction.size() && instruction[at + 2] != '\\' &&
         instruction[at + 2] != '(' && instruction[at + 2] != ' ') {
    at = instruction.find("\\o", at + 2);
  }
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t open = instruction.find('(', at);
  if (open == std::string_view::npos) return std::nullopt;
  std::size_t close = 0;
  return arguments(instruction, open, close);
}

// The text of a raised or lowered argument "\s\up 9(text)" ("\do" for
// `lowered`), or none when the argument is not one.
std::optional<std::string_view> shifted(std::string_view argument, bool lowered) {
  argument = trimmed(argument);
  const std::size_t open = argument.find('(');
  if (argument.substr(0, 2) != "\\s" || open == std::string_view::npos) return std::nullopt;
  if (lowered && argument.substr(0, open).find("\\do") == std::string_view::npos) return std::nullopt;
  std::size_t close = 0;
  const auto text = arguments(argument, open, close);
  if (!text || text->size() != 1) return std::nullopt;
  return trimmed(text->front());
}

}  // namespace

std::optional<Ruby> rubyOfEquation(std::string_view instruction) {
  const auto parts = overstruck(instruction);
  if (!parts || parts->size() != 2) return std::nullopt;
  // The reading: the raised argument "\s\up 9(reading)".
  const auto reading = shifted((*parts)[0], false);
  if (!reading || shifted((*parts)[1], true)) return std::nullopt;
  Ruby ruby{std::string(trimmed((*parts)[1])), std::string(*reading)};
  if (ruby.base.empty()) return std::nullopt;
  return ruby;
}

std::optional<std::string> twoLinesOfEquation(std::string_view instruction) {
  const auto parts = overstruck(instruction);
  if (!parts || parts->size() != 2) return std::nullopt;
  const auto first = shifted((*parts)[0], false), second = shifted((*parts)[1], true);
  if (!first || !second || first->empty() || second->empty()) return std::nullopt;
  return std::string(*first) + std::string(*second);
}

RunStyle rubyBaseStyle(RunStyle base) {
  base.rubyBase = true;
  base.rubyReading = false;
  return base;
}

RunStyle rubyReadingStyle(RunStyle base) {
  base.rubyBase = false;
  base.rubyReading = true;
  base.link.clear();
  base.underline = Underline::none;
  return base;
}

}  // namespace orvik::richtext
