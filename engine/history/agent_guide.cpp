/*
 * Defines the Markdown text of the built-in guide as one constant character array. Nothing here
 * runs: other code reaches the text through the extern declaration in the included header. The SQL
 * samples use an example table called notes, so names such as vask_diff_notes in them stand for
 * the per-table system tables of whatever table the reader has.
 */
#include "history/agent_guide.h"

// The header must stay included: its extern declaration gives this const array external linkage,
// which a const at namespace scope otherwise lacks. Everything between the guide( and )guide
// delimiters is document text, so a C++ comment placed there would become part of the document.
// The heading starts right after the parenthesis to avoid a leading blank line, and the text ends
// with a newline. It contains percent signs, so it must be passed as data and not as a
// printf-style format. Users of the header see an array of unknown size and have to measure it by
// its terminating zero.
const char kAgentGuide[] = R"guide(# Working with a versioned database

This database keeps every table under version control. Everything is plain SQL: procedures are
called with SELECT, history is read from `vask_*` system tables.

## Core workflow

Edit tables with ordinary SQL, then stage and commit:

```sql
SELECT * FROM vask_status;                 -- changed tables, staged or not
SELECT vask_add('notes');                  -- stage one table; vask_add('-A') stages all
SELECT vask_commit('-m', 'Add notes');     -- commit what is staged
SELECT vask_commit('-Am', 'Everything');   -- stage every change and commit
SELECT * FROM vask_log LIMIT 10;           -- newest commits first
```

`vask_commit` returns the new commit's hash. Revisions are named by hash, branch, tag, `HEAD`,
`HEAD~1`, or the pseudo-revisions `WORKING` and `STAGED`.

## Branches

```sql
SELECT * FROM vask_branches;
SELECT vask_branch('feature');             -- create
SELECT vask_checkout('feature');           -- switch; vask_checkout('-b', 'x') creates and switches
SELECT vask_branch('-d', 'feature');       -- delete
```

Uncommitted work stays with its branch when you switch.

## Remotes

```sql
SELECT vask_remote('add', 'origin', 'file:///path/to/remote');
SELECT vask_fetch('origin');
SELECT vask_pull('origin', 'main');
SELECT vask_push('origin', 'main');
```

## Diffs and history

```sql
SELECT * FROM vask_diff;                              -- tables each commit changed
SELECT * FROM vask_diff_notes('HEAD~1', 'HEAD');      -- row changes of one table
SELECT * FROM vask_diff_stat('HEAD~1', 'HEAD');       -- counts per table
SELECT * FROM vask_history_notes WHERE id = 7;        -- every committed version of a row
SELECT * FROM vask_at_notes('HEAD~3');                -- the table as it was
SELECT statement FROM vask_patch('HEAD~1', 'HEAD') ORDER BY statement_order;
```

`vask_patch` gives SQL statements that turn a plain copy of the first revision into the second.
`vask_workspace_notes` lists staged and unstaged row changes; update its `staged` column to stage
or unstage one row.

## Merge conflicts

```sql
SELECT vask_merge('feature');
SELECT * FROM vask_merge_status;
SELECT * FROM vask_conflicts;                         -- tables with conflicts
SELECT * FROM vask_conflicts_notes;                   -- base, ours and theirs of each row
SELECT vask_conflicts_resolve('--ours', 'notes');     -- or '--theirs'
SELECT vask_commit('-Am', 'Merge feature');
```

Or fix rows by hand and delete them from `vask_conflicts_<table>`; a merge with conflicts cannot
be committed until they are resolved.

## Undoing changes

```sql
SELECT vask_reset('notes');                 -- unstage a table
SELECT vask_reset('--hard');                -- drop all uncommitted changes
SELECT vask_reset('--hard', 'HEAD~1');      -- move the branch back one commit
SELECT vask_checkout('notes');              -- restore one table from the staged state
```

## Notes

- `vask_ignore` holds table-name patterns (`%` and `*` match any run, `?` one character) that
  staging leaves out; a row with `ignored = 0` takes a table back in.
- `vask_docs` holds documents such as this one; delete or edit them like any table.
- The file stores tables as content-addressed trees: equal data is stored once, and commits,
  branches and diffs cost little. Use `vask_gc()` to reclaim space from discarded history.
)guide";
