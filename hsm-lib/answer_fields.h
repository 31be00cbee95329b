#pragma once

// The fields of a device answer that carry a call's output (bytes, an
// attribute list, a session, token or policy record), against the calls
// that get each. Answers carry nothing that names their request; one that
// carries an output its call never gets is another request's answer (a
// reply sent twice, or late), read in this request's place.

#include <cstddef>
#include <cstdint>

// The number of the first output field of the (decodable) answer that the
// call with this function code never gets; 0 when there is none.
uint32_t u32ForeignAnswerField(uint32_t function, const unsigned char* answer, size_t length);
