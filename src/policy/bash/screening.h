// The hard blocks of the shell tool: commands that are never run, whatever the permission mode
// and whatever the user approved.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bash {

// The reasons, each completing "this command was not run because ".
inline constexpr std::string_view kForkBombReason = "it would freeze the computer (fork bomb)";
inline constexpr std::string_view kDownloadAndRunReason = "it downloads a script and runs it";
inline constexpr std::string_view kWipeReason = "it would delete your whole disk or home folder";
inline constexpr std::string_view kSudoDeleteReason = "it deletes files with administrator rights";
inline constexpr std::string_view kEraseDiskReason = "it would erase a disk";
inline constexpr std::string_view kOverwriteDiskReason = "it would overwrite a disk directly";
inline constexpr std::string_view kNetworkPortsReason = "it scans or opens network ports";
inline constexpr std::string_view kSecurityOffReason =
    "it turns off the system's security protection (SELinux or AppArmor)";

// Whether a path word (of the lower-cased command) means the whole disk, a system folder, the
// home folder or the folders holding users' homes.
bool is_wipe_target(std::string_view word);

// Whether the words of one command (program first, lower case) turn off the system's security
// protection: "setenforce 0", "aa-teardown", "systemctl stop apparmor" and the like.
bool turns_off_security(const std::vector<std::string>& words);

// The reason a piece of a command line is refused, if any: the same screening as block_reason.
std::optional<std::string_view> segment_reason(std::string_view segment);

// The reason the command is refused, if any. The command is read as bash reads it (lists,
// pipelines, compound commands, quoting, substitutions, here-documents) and every command it
// would run is judged by its program, after the wrappers that run another program (sudo, env,
// xargs, nice, timeout, ...), and by its operands. A part only known when the command runs (a
// substitution, a variable set outside) counts as the worst it could be for its position.
std::optional<std::string_view> block_reason(std::string_view command);

// What the model is told about a refused command.
std::string blocked_explanation(std::string_view reason);

}  // namespace bash
