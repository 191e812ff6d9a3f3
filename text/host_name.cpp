/*
 * Checks whether a string is made only of letters, digits, "-", "." and "_", and does not begin
 * with "." or "-".
 */
#include "text/host_name.h"

bool IsHostNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

bool IsHostName(std::string_view name) {
  // The empty name is rejected before the byte loop, because the loop alone would accept it.
  if (name.empty() || name.front() == '.' || name.front() == '-') return false;
  for (char c : name) {
    if (!IsHostNameByte(c)) return false;
  }
  return true;
}
