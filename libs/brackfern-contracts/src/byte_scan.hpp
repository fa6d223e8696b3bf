#pragma once

// Moved to the public header, where the audit log's reader shares it.
#include <brackfern/contracts/byte_scan.hpp>
