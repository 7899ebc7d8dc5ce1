// A small MIME message builder: UTF-8 texts, quoted-printable bodies,
// MIME-Version 1.0, and a multipart/alternative body when an alternative
// part is added. Every line of the serialised message ends in CRLF.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "mailer/address.hpp"

namespace verdanel::mailer {

class Message {
 public:
  // A new message with the MIME-Version, Date (now) and Message-ID headers
  // and a random multipart boundary.
  Message();
  // The same with a given date, for reproducible output.
  explicit Message(std::time_t date);

  // Parses address and sets the header name ("To", "From") to it; fails
  // with the parser's reason when the address is malformed.
  Error setAddressHeader(const std::string& name, std::string_view address);

  // Sets a header to a text; a text that is not printable ASCII or does not
  // fit on one line is written as encoded words. name must be a valid header
  // name.
  void setHeader(const std::string& name, std::string_view value);

  // The main body, of a text content type such as "text/plain".
  void setBody(const std::string& contentType, std::string body);
  // Another rendering of the same content ("text/html"), after the body.
  void addAlternative(const std::string& contentType, std::string body);

  // The parsed address of an address header, or nullptr when it is not set.
  const Address* address(const std::string& name) const;

  // The whole message, headers and MIME body, as it is sent or stored.
  Result<std::string> serialise() const;

  const std::string& boundary() const { return boundary_; }

 private:
  struct Header {
    std::string name;
    std::string value;  // already encoded for the header
  };
  struct Part {
    std::string contentType;
    std::string body;
  };
  void put(const std::string& name, std::string value);

  std::vector<Header> headers_;
  std::vector<std::pair<std::string, Address>> addresses_;
  std::vector<Part> parts_;
  std::string boundary_;
};

// The address as setAddressHeader takes it for the header name; fails with
// "invalid <name> address ..." and the parser's reason.
Result<Address> parseAddressHeader(const std::string& name, std::string_view address);

// The time as an RFC 5322 date in the local zone, e.g.
// "Tue, 04 Mar 2025 09:05:00 +0100".
std::string rfc5322Date(std::time_t t);

}  // namespace verdanel::mailer
