// The built-in document of vask_docs: a Markdown guide to the engine's version-control SQL for
// automated agents.
#pragma once

constexpr const char* kAgentGuideName = "AGENT.md";
extern const char kAgentGuide[];
