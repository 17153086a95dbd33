// Which names users may give to new branches and tags: none that a revision text would read as
// something else (HEAD, WORKING, STAGED, a commit hash, an ancestor step) and none that would be
// ambiguous or unsafe as a path component.
#pragma once

// 1 when the name may be used for a new branch or tag, else 0.
int vaskmereUserRefNameIsValid(const char* name);
