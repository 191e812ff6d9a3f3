// The request target as it goes on the wire.
#pragma once

#include <string>
#include <string_view>

// target with every byte that may not stand raw in a request line
// percent-encoded (upper-case hex): control bytes, space, DEL, bytes 0x80 and
// up, and " # < > [ \ ] ^ ` { | }. Every other byte, "%" and "?" included,
// stays as given, so an already encoded target is not encoded twice.
// EncodeRequestTarget("/a b#c?d=%41") == "/a%20b%23c?d=%41".
std::string EncodeRequestTarget(std::string_view target);
