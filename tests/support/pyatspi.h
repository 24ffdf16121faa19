// The tests' independent read of an app: python3-pyatspi, an assistive technology's library that
// nobody here wrote, asked outside this program what the app's accessible tree holds.
#pragma once

#include <string>
#include <vector>

#include "support/run_command.h"

namespace test {

// Where the reader's standard error goes: nowhere, or into the answer with what it printed (a
// traceback then says why a read gave nothing).
enum class PyatspiErrors { dropped, in_answer };

// What `script`, Python that imports pyatspi, prints when run with `arguments` as sys.argv[1:].
// Bounded at 20 s: an app that no longer answers gives what was printed by then.
CommandResult pyatspi(const std::string& script, const std::vector<std::string>& arguments = {},
                      PyatspiErrors errors = PyatspiErrors::dropped);

}  // namespace test
