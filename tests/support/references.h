// Ids kept outside their rows: project and task ids are reused, so a session
// row or a current choice naming one whose row is gone bills its hours to
// whatever is made next.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

// Every session row, and the current project and task of the settings in
// memory, that names a project or task with no row: one line each (empty
// when every id names a row). Read through the shared connection.
std::vector<std::string> names_without_rows();

// The same after a start on the data as it is now: the settings read again
// from settings.json, the connection reopened and the start's reconciling of
// the choice run.
std::vector<std::string> names_without_rows_after_a_start();

}  // namespace testing_support
