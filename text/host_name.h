// Host names as the request layer and the mirror setting accept them.
#pragma once

#include <string_view>

// A host name or IPv4 address and nothing else: letters, digits, "-", "."
// and "_" (found in real DNS names), not starting with "." or "-". Anything
// more (a colon, a slash, a blank, an "@", a control byte) would change the
// meaning of a URL built from it.
// IsHostName("mirror.example.org") == true; IsHostName("my_host") == true;
// IsHostName("a/b") == false; IsHostName("-x") == false; IsHostName("") == false.
bool IsHostName(std::string_view name);

// One byte IsHostName accepts anywhere in a name.
bool IsHostNameByte(char c);
