// Contents for the packer's tests.
#ifndef STAGELIFT_TESTS_PACK_TEST_DATA_H_
#define STAGELIFT_TESTS_PACK_TEST_DATA_H_

#include <stddef.h>

#include <string>
#include <utility>
#include <vector>

#include "support/bytes.h"

// Text that compresses well but not trivially, `size` bytes, the same for each seed.
Bytes Text(size_t size, unsigned seed);

// Text followed by noise, `size` bytes: spans many compression blocks, with matches that
// reach back across block edges.
Bytes Mixed(size_t size);

// The rows of a launcher file read back through the launcher's own reader: each row's
// name and inflated contents. False with a message when the reader refuses anything.
bool ReadBackPayload(const Bytes& file, std::vector<std::pair<std::string, Bytes>>& rows,
                     std::string& error);

#endif  // STAGELIFT_TESTS_PACK_TEST_DATA_H_
