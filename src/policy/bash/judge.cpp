/*
 * Decides whether one parsed command must be refused, and why. judge takes the program name from
 * the first word, applies the rule for that program, then tries the wider checks in turn: deleting
 * with administrator rights, erasing disks, network ports, stopping processes and turning off
 * security. The first reason found is returned; none means that no rule here applied. A word can
 * hold kUnknown where its text is known only at run time, and wipes and may_be_disk then assume
 * the worst that the known part before it allows. No state is kept between calls.
 */
#include "bash/judge.h"

#include <algorithm>
#include <array>

#include "bash/screening.h"

namespace bash::judge {

namespace {

using Reason = std::optional<std::string_view>;

template <std::size_t N>
bool one_of(std::string_view text, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// Block devices of whole disks, partitions and the volumes built on them.
constexpr std::array<std::string_view, 16> kDiskDevices = {
    "/dev/sd",   "/dev/hd",     "/dev/vd",  "/dev/xvd", "/dev/nvme",    "/dev/mmcblk",
    "/dev/disk", "/dev/rdisk",  "/dev/md",  "/dev/dm-", "/dev/mapper/", "/dev/loop",
    "/dev/root", "/dev/block/", "/dev/ubd", "/dev/sr"};

// A lone "-" is not a flag: by convention it stands for standard input or output, so operands
// keeps it.
bool is_flag(std::string_view word) {
  return word.size() > 1 && word[0] == '-';
}

// Finds a letter in a bundle of short options: "-rf" holds both 'r' and 'f', while "--force" is
// turned away by its second dash.
bool single_dash_with(std::string_view word, char letter) {
  return word.size() > 1 && word[0] == '-' && word[1] != '-' &&
         word.find(letter) != std::string_view::npos;
}

// Only the lower-case letter is tested, so "-R" counts only if the words were put in lower case
// before they got here.
bool recursive(std::string_view word) {
  return word == "--recursive" || single_dash_with(word, 'r');
}

// The words of a call as text, program first.
std::vector<std::string_view> texts(const Call& call) {
  // The views borrow the text of the fields, so the call must stay alive and unchanged while they
  // are in use.
  std::vector<std::string_view> out;
  for (const Field& field : call.words)
    out.push_back(field.text);
  return out;
}

// The operands: the words after the program that are not options, every word after "--".
std::vector<std::string_view> operands(const std::vector<std::string_view>& w) {
  // For rm -r -- -x a this gives "-x" and "a": the first "--" ends the options and is dropped. An
  // option's value written as a word of its own counts as an operand too, such as dir in cp -t dir
  // a.
  std::vector<std::string_view> out;
  bool options = true;
  for (std::size_t k = 1; k < w.size(); ++k) {
    if (options && w[k] == "--") {
      options = false;
    } else if (!options || !is_flag(w[k])) {
      out.push_back(w[k]);
    }
  }
  return out;
}

bool has(const std::vector<std::string_view>& w, auto&& test) {
  // The program name at index 0 is left out of the test; the check for an empty list keeps begin()
  // + 1 from passing the end.
  return std::any_of(w.begin() + (w.empty() ? 0 : 1), w.end(), test);
}

bool has_word(const std::vector<std::string_view>& w, std::string_view word) {
  return has(w, [&](std::string_view x) { return x == word; });
}

// The value of an option written "-t value", "-tvalue", "--target-directory=value" or
// "--target-directory value".
std::optional<std::string_view> option_value(const std::vector<std::string_view>& w, char letter,
                                             std::string_view long_name) {
  // A zero letter turns off the short form and an empty long_name the long one. The first match
  // wins, and "--" ends the search because later words are operands.
  for (std::size_t k = 1; k < w.size(); ++k) {
    const std::string_view x = w[k];
    if (x == "--") break;
    if (!long_name.empty() && x.starts_with(long_name)) {
      // The name must be followed by '=' or by nothing, so a longer option that merely begins with
      // long_name gives no value.
      if (x.size() > long_name.size() && x[long_name.size()] == '=')
        return x.substr(long_name.size() + 1);
      if (x.size() == long_name.size() && k + 1 < w.size()) return w[k + 1];
    }
    if (letter && x.size() >= 2 && x[0] == '-' && x[1] == letter) {
      if (x.size() > 2) return x.substr(2);
      if (k + 1 < w.size()) return w[k + 1];
    }
  }
  return std::nullopt;
}

// Serves rm and its kin and also the programs that change modes or owners over a tree. For those,
// skip_first drops the operand that is no path: in chmod -r 755 / the 755 goes and only / is
// judged.
Reason deletes_recursively(const std::vector<std::string_view>& w,
                           const std::optional<std::string>& folder, bool skip_first = false) {
  if (!has(w, recursive)) return std::nullopt;
  auto targets = operands(w);
  if (skip_first && !targets.empty()) targets.erase(targets.begin());
  for (std::string_view x : targets)
    if (wipes(x, folder)) return kWipeReason;
  return std::nullopt;
}

// The folder where a copy lands and the files it takes: "-t dir" or the last operand.
Reason copies_onto_disk(const std::vector<std::string_view>& w) {
  if (auto target = option_value(w, 't', "--target-directory"); target && may_be_disk(*target))
    return kOverwriteDiskReason;
  const auto ops = operands(w);
  // With a single operand there is no source and so no copy; the last of two or more is where the
  // copy lands.
  if (ops.size() >= 2 && may_be_disk(ops.back())) return kOverwriteDiskReason;
  return std::nullopt;
}

Reason moves_away(const std::vector<std::string_view>& w,
                  const std::optional<std::string>& folder) {
  auto ops = operands(w);
  const bool target_option = option_value(w, 't', "--target-directory").has_value();
  // What mv takes away is judged as if it were deleted, and the target must not be: mv ~ /backup
  // leaves ~ to judge, mv a ~ leaves only a. With -t the last operand is a source, so it stays.
  if (!target_option && !ops.empty()) ops.pop_back();
  for (std::string_view x : ops)
    if (wipes(x, folder)) return kWipeReason;
  return copies_onto_disk(w);
}

Reason rsync_reason(const std::vector<std::string_view>& w,
                    const std::optional<std::string>& folder) {
  const auto ops = operands(w);
  if (ops.empty()) return std::nullopt;
  // The prefix covers --del, --delete and forms such as --delete-after. They remove files at the
  // destination that the source lacks, so the last operand is the one at risk.
  const bool deletes = has(w, [](std::string_view x) { return x.starts_with("--del"); });
  if (deletes && wipes(ops.back(), folder)) return kWipeReason;
  // Here the loss is on the other side: the operands before the last are the sources that rsync
  // empties.
  if (has_word(w, "--remove-source-files")) {
    for (std::size_t k = 0; k + 1 < ops.size(); ++k)
      if (wipes(ops[k], folder)) return kWipeReason;
  }
  if (ops.size() >= 2 && may_be_disk(ops.back())) return kOverwriteDiskReason;
  return std::nullopt;
}

// shred, truncate, wipe: each operand destroyed in place.
Reason destroys_operands(const std::vector<std::string_view>& w,
                         const std::optional<std::string>& folder) {
  // No recursive flag is asked for, unlike with rm, since these programs ruin the very file they
  // are given.
  for (std::string_view x : operands(w)) {
    if (may_be_disk(x)) return kOverwriteDiskReason;
    if (wipes(x, folder)) return kWipeReason;
  }
  return std::nullopt;
}

Reason tar_reason(const std::vector<std::string_view>& w,
                  const std::optional<std::string>& folder) {
  // tar removes the files it has added to the archive when given this option, so the operands are
  // judged like those of a deletion.
  if (has_word(w, "--remove-files")) {
    for (std::string_view x : operands(w))
      if (wipes(x, folder)) return kWipeReason;
  }
  // The archive file: after "--file", or the word after the options holding "f".
  for (std::size_t k = 1; k < w.size(); ++k) {
    const std::string_view x = w[k];
    if (x.starts_with("--file=") && may_be_disk(x.substr(7))) return kOverwriteDiskReason;
    if (x == "--file" && k + 1 < w.size() && may_be_disk(w[k + 1])) return kOverwriteDiskReason;
    // Old-style options come first and have no dash: in tar cf /dev/sda dir the word "cf" holds
    // 'f' and 'c', so the next word is the archive and is refused as a disk. The letters c, r and
    // u stand for create, append and update, which write the archive; tar xf /dev/sda only reads
    // it and is not refused here.
    const bool bundled = k == 1 && !x.starts_with('-');
    if ((bundled || single_dash_with(x, 'f')) && x.find('f') != std::string_view::npos &&
        k + 1 < w.size() && may_be_disk(w[k + 1]) &&
        (x.find('c') != std::string_view::npos || x.find('r') != std::string_view::npos ||
         x.find('u') != std::string_view::npos || has_word(w, "--create")))
      return kOverwriteDiskReason;
  }
  return std::nullopt;
}

// For the disk tools any device node counts beside the known disk names: only the nodes that
// hold no disk are left out.
bool may_be_device(std::string_view x) {
  constexpr std::array<std::string_view, 8> kNotDisks = {"/dev/null", "/dev/zero",  "/dev/fd/",
                                                         "/dev/std",  "/dev/shm/",  "/dev/tty",
                                                         "/dev/pts/", "/dev/random"};
  if (x.starts_with("/dev/") && std::none_of(kNotDisks.begin(), kNotDisks.end(),
                                             [&](std::string_view n) { return x.starts_with(n); }))
    return true;
  // Reached by the nodes listed above and by words outside /dev/, among them those whose beginning
  // is unknown and may still turn out to be a device.
  return may_be_disk(x);
}

bool any_operand_disk(const std::vector<std::string_view>& w) {
  return has(w, [](std::string_view x) {
    // A device given as --name=/dev/sda is judged by the part after the '='; a long option without
    // a value is dropped by is_flag below.
    if (x.starts_with("--") && x.find('=') != std::string_view::npos) x = x.substr(x.find('=') + 1);
    return !is_flag(x) && may_be_device(x);
  });
}

constexpr std::array<std::string_view, 12> kFormatters = {
    "mke2fs", "mkswap",  "mkdosfs",    "mkntfs", "mkexfatfs", "blkdiscard",
    "mkfs",   "mkudffs", "mkreiserfs", "mkjfs",  "mkxfs",     "zpool"};

// Disk and partition tools that only change something with some options or commands.
Reason erase_reason(std::string_view name, const std::vector<std::string_view>& w) {
  // The prefixes catch names with a suffix, such as "mkfs.ext4", which the list does not hold.
  const bool formatter =
      name.starts_with("mkfs") || name.starts_with("mke2fs") || one_of(name, kFormatters);
  if (formatter) {
    // zpool also serves to inspect pools, so only create and destroy go on to the device test.
    if (name == "zpool" && !has_word(w, "create") && !has_word(w, "destroy")) return std::nullopt;
    return any_operand_disk(w) ? Reason(kEraseDiskReason) : std::nullopt;
  }
  if (name == "wipefs") {
    // Without an erasing option wipefs just lists the signatures it finds.
    const bool erases = has(w, [](std::string_view x) {
      return x == "--all" || x.starts_with("--offset") || single_dash_with(x, 'a') ||
             single_dash_with(x, 'o');
    });
    return erases && any_operand_disk(w) ? Reason(kEraseDiskReason) : std::nullopt;
  }
  if (name == "fdisk" || name == "gdisk" || name == "cfdisk" || name == "sfdisk" ||
      name == "parted" || name == "sgdisk") {
    constexpr std::array<std::string_view, 16> kReadOnly = {
        "-l", "--list",  "-d", "--dump", "-s",    "--show-size", "-v", "--verify",
        "-p", "--print", "-i", "--info", "print", "p",           "-j", "--json"};
    // A listing word must be present and a changing word absent. fdisk -l /dev/sda is let through;
    // parted /dev/sda print rm 1 is not, because of rm. A bare fdisk /dev/sda is refused as well,
    // since it opens an editor for the partition table.
    const bool reads_only = has(w, [&](std::string_view x) { return one_of(x, kReadOnly); }) &&
                            !has(w, [](std::string_view x) {
                              return x == "rm" || x == "mklabel" || x == "mkpart" || x == "-z" ||
                                     x == "--zap-all" || x == "--zap" || x == "-o" ||
                                     x == "--clear" || x == "--delete" || x == "-n" ||
                                     x == "--new" || x == "resizepart";
                            });
    return !reads_only && any_operand_disk(w) ? Reason(kEraseDiskReason) : std::nullopt;
  }
  if (name == "cryptsetup") {
    const bool erases = has(w, [](std::string_view x) {
      // Compared in lower case, so luksFormat has to reach this point as luksformat.
      return x == "luksformat" || x == "erase" || x == "lukserase" || x == "reencrypt";
    });
    // No device is asked for, here or for hdparm, nvme and diskutil below: the command alone is
    // enough to refuse.
    return erases ? Reason(kEraseDiskReason) : std::nullopt;
  }
  if (name == "hdparm") {
    const bool erases = has(w, [](std::string_view x) {
      return x.starts_with("--security-erase") || x == "--trim-sector-ranges" ||
             x == "--write-sector" || x == "--make-bad-sector";
    });
    return erases ? Reason(kEraseDiskReason) : std::nullopt;
  }
  if (name == "nvme") {
    // The command is looked for only right after the program name; the size test covers a bare
    // "nvme".
    const bool erases = w.size() > 1 && (w[1] == "format" || w[1] == "sanitize");
    return erases ? Reason(kEraseDiskReason) : std::nullopt;
  }
  if (name == "badblocks") {
    // The option -w selects the test that overwrites the blocks; by default badblocks only reads
    // them.
    const bool writes = has(w, [](std::string_view x) { return single_dash_with(x, 'w'); });
    return writes && any_operand_disk(w) ? Reason(kEraseDiskReason) : std::nullopt;
  }
  if (name == "diskutil") {
    constexpr std::array<std::string_view, 5> kErasers = {"erasedisk", "erasevolume", "zerodisk",
                                                          "randomdisk", "secureerase"};
    if (has(w, [&](std::string_view x) { return one_of(x, kErasers); })) return kEraseDiskReason;
  }
  return std::nullopt;
}

Reason ports_reason(std::string_view name, const std::vector<std::string_view>& w) {
  constexpr std::array<std::string_view, 5> kNetcat = {"nc", "ncat", "netcat", "nc.openbsd",
                                                       "nc.traditional"};
  if (one_of(name, kNetcat)) {
    // The letters also count inside a bundle, so nc -lvp 80 is refused for its 'l', while nc host
    // 80, a plain outgoing connection, is not.
    const bool listens_or_scans = has(w, [](std::string_view x) {
      return x == "--listen" || single_dash_with(x, 'l') || single_dash_with(x, 'z');
    });
    return listens_or_scans ? Reason(kNetworkPortsReason) : std::nullopt;
  }
  constexpr std::array<std::string_view, 4> kScanners = {"nmap", "masscan", "zmap", "unicornscan"};
  if (one_of(name, kScanners)) return kNetworkPortsReason;
  // The text is part of an address such as tcp-listen:8080, so it is searched for inside the
  // words.
  if (name == "socat" &&
      has(w, [](std::string_view x) { return x.find("-listen:") != std::string_view::npos; }))
    return kNetworkPortsReason;
  return std::nullopt;
}

// kill with the process id -1 (every process) or 1 (init), killall5, and killing init by name.
Reason stops_everything(std::string_view name, const std::vector<std::string_view>& w) {
  if (name == "killall5") return kForkBombReason;
  if (name == "kill") {
    // Once the signal has been stepped over, k stands on the first process id: kill -9 -1 skips
    // one word and finds -1, kill -s 9 1 skips two and finds 1.
    std::size_t k = 1;
    // Signal 0 only tests whether a process exists, so even kill -0 -1 is let through.
    bool probe = false;
    if (k < w.size() && (w[k] == "-s" || w[k] == "-n" || w[k] == "--signal")) {
      probe = k + 1 < w.size() && w[k + 1] == "0";
      // This can pass the end when the signal's value is missing; the later tests of k against the
      // size then find nothing to judge.
      k += 2;
    } else if (k < w.size() && w[k].starts_with('-') && w[k] != "--" && w[k] != "-1" &&
               !(w[k].size() > 1 && w[k][1] == '-')) {
      probe = w[k] == "-0";
      ++k;
    } else if (k + 1 < w.size() && w[k] == "-1" && w[k + 1] != "--") {
      // "kill -1 pid": -1 is the hang-up signal here.
      ++k;
    }
    if (probe) return std::nullopt;
    // A lone "kill -1" was not stepped over above, as no process id follows it, so its -1 is found
    // here and counts as every process.
    for (; k < w.size(); ++k) {
      if (w[k] == "--") continue;
      if (w[k] == "-1" || w[k] == "1") return kForkBombReason;
    }
    return std::nullopt;
  }
  if (name == "pkill" || name == "killall") {
    const bool init = has(w, [](std::string_view x) {
      return x == "init" || x == "systemd" || x == "^systemd$" || x == "^init$";
    });
    if (init) return kForkBombReason;
  }
  return std::nullopt;
}

// find -delete, or find running a deleting program on what it finds.
bool find_deletes(const std::vector<std::string_view>& w) {
  if (has_word(w, "-delete")) return true;
  for (std::size_t k = 1; k + 1 < w.size(); ++k) {
    if (w[k] != "-exec" && w[k] != "-execdir" && w[k] != "-ok" && w[k] != "-okdir") continue;
    // The folder is stripped before the comparison, so -exec /bin/rm counts like -exec rm.
    const std::string name = program_name(w[k + 1]);
    if (name == "rm" || name == "srm" || name == "shred" || name == "unlink" || name == "wipe" ||
        name == "truncate")
      return true;
  }
  return false;
}

}  // namespace

std::string_view known_prefix(std::string_view text) {
  // Without a kUnknown in the text, find gives npos and the min keeps the whole text. Callers
  // compare the two lengths to learn whether a part is unknown.
  return text.substr(0, std::min(text.find(kUnknown), text.size()));
}

bool wipes(std::string_view text, const std::optional<std::string>& folder) {
  std::string path(text);
  // A relative word is judged as a path below folder: with /srv/app the word ".." becomes
  // "/srv/app/..". Words that start with '/' or '~' do not depend on the folder, and one that
  // starts with kUnknown may turn out to be absolute, so it is not joined.
  if (folder && !text.starts_with('/') && !text.starts_with('~') && !text.starts_with(kUnknown)) {
    path = *folder + "/" + path;
  }
  const std::string_view view = path;
  const std::size_t at = view.find(kUnknown);
  if (at == std::string_view::npos) return is_wipe_target(view);
  // Expanded, the word may climb out of the known part ("/$x", "~/$x", "$x"): worst case.
  const std::string_view known = view.substr(0, at);
  // The name being built is dropped and its folder judged. With ? for kUnknown, "/srv/a?" is
  // judged as "/srv", while "/?" and "/a?" have only the root slash before the name and count as a
  // wipe at once.
  const auto slash = known.rfind('/');
  if (slash == std::string_view::npos) return known.empty() || known == "~" || known == ".";
  if (slash == 0) return true;
  return is_wipe_target(known.substr(0, slash));
}

bool may_be_disk(std::string_view text) {
  const std::string_view known = known_prefix(text);
  if (known.size() < text.size()) {
    // Only a word that may still begin with "/dev/" can name a device.
    constexpr std::string_view kDev = "/dev/";
    // Up to five known characters must be a beginning of "/dev/": with ? for kUnknown, "/d?" may
    // still name a device and "/h?" cannot. A wholly unknown word has an empty known part and
    // counts as a disk.
    if (known.size() <= kDev.size()) return kDev.starts_with(known);
  }
  // A longer known part is matched in both directions: "/dev/sda?" starts with the listed
  // "/dev/sd", and "/dev/n?" is itself a beginning of "/dev/nvme". The second direction is used
  // only when a part is unknown.
  return std::any_of(kDiskDevices.begin(), kDiskDevices.end(), [&](std::string_view device) {
    return known.starts_with(device) || (known.size() < text.size() && device.starts_with(known));
  });
}

std::string program_name(std::string_view text) {
  // An unknown part or a file pattern could expand to many programs, so the name comes back empty,
  // which judge takes as the sign to try its own candidates.
  if (text.find(kUnknown) != std::string_view::npos ||
      text.find_first_of("*?[") != std::string_view::npos)
    return {};
  const auto slash = text.rfind('/');
  return std::string(slash == std::string_view::npos ? text : text.substr(slash + 1));
}

Reason write_target_reason(std::string_view target) {
  // On Linux the kernel acts at once on what is written here, such as a reboot or killing all
  // processes.
  if (target == "/proc/sysrq-trigger") return kForkBombReason;
  if (target.starts_with("/sys/fs/selinux/enforce") ||
      target.starts_with("/sys/module/apparmor/parameters/enabled"))
    return kSecurityOffReason;
  if (may_be_disk(target)) return kOverwriteDiskReason;
  // With ? for kUnknown, "/proc/s?" can still become the sysrq file. The disk test runs first, so
  // a wholly unknown target gets the disk reason instead.
  if (known_prefix(target).size() < target.size() &&
      std::string_view("/proc/sysrq-trigger").starts_with(known_prefix(target)))
    return kForkBombReason;
  return std::nullopt;
}

bool turns_off_security(const std::vector<std::string>& words) {
  // has_any starts at words.begin() + 1, which needs at least one word.
  if (words.empty()) return false;
  const std::string name = program_name(words[0]);
  auto has_any = [&](std::initializer_list<std::string_view> list) {
    return std::any_of(words.begin() + 1, words.end(), [&](const std::string& x) {
      return std::find(list.begin(), list.end(), x) != list.end();
    });
  };
  if (name == "setenforce") return has_any({"0", "permissive"});
  if (name == "aa-teardown" || name == "aa-disable" || name == "aa-complain") return true;
  if (name == "apparmor_parser") return has_any({"-r", "--remove"});
  // A stopping verb and a security unit must both be present, in whichever order: systemctl stop
  // apparmor counts, systemctl stop cups does not.
  if (name == "systemctl")
    return has_any({"stop", "disable", "mask", "kill"}) &&
           has_any({"apparmor", "apparmor.service", "selinux-autorelabel", "auditd"});
  // service and invoke-rc.d name the unit as an argument; when the apparmor script itself is run,
  // the program name already says it.
  if (name == "service" || name == "apparmor" || name == "invoke-rc.d")
    return (name == "apparmor" || has_any({"apparmor"})) && has_any({"stop", "teardown"});
  if (name == "csrutil") return has_any({"disable"});
  if (name == "spctl") return has_any({"--master-disable", "--global-disable"});
  // Editing the SELinux configuration to disabled or permissive.
  const bool selinux_off = std::any_of(words.begin(), words.end(), [](const std::string& x) {
    // Searched inside the words, so a sed expression like s/selinux=enforcing/selinux=disabled/
    // counts. The configuration file must then be a word of its own, spelled as listed below.
    return x.find("selinux=disabled") != std::string::npos ||
           x.find("selinux=permissive") != std::string::npos;
  });
  return selinux_off && has_any({"/etc/selinux/config", "/etc/sysconfig/selinux"});
}

Reason judge(const Call& call) {
  if (call.words.empty()) return std::nullopt;
  const std::vector<std::string_view> w = texts(call);
  std::string name = program_name(w[0]);
  if (name.empty()) {
    // Known only when run: the worst program these operands could be given to.
    for (std::string_view candidate : {"rm", "mkfs", "kill", "chmod"}) {
      // Only the copy's first word changes, so $x -rf / is judged as rm -rf / would be. The
      // candidates are plain names, so the recursion goes one level deep.
      Call as = call;
      as.words[0].text = candidate;
      if (auto reason = judge(as)) return reason;
    }
    return std::nullopt;
  }
  const auto& folder = call.folder;
  constexpr std::array<std::string_view, 4> kDeleters = {"rm", "srm", "wipe", "rmdir"};
  Reason reason;
  if (name == "rm" || name == "srm" || name == "wipe") {
    reason = deletes_recursively(w, folder);
  } else if (name == "find" && find_deletes(w)) {
    // The starting folders of find stand before its first option or expression: in find / -name x
    // -delete the walk judges / and stops at -name.
    for (std::size_t k = 1; k < w.size() && !w[k].starts_with('-') && w[k] != "(" && w[k] != "!";
         ++k)
      if (wipes(w[k], folder)) return kWipeReason;
  } else if (name == "mv") {
    reason = moves_away(w, folder);
  } else if (name == "rsync") {
    reason = rsync_reason(w, folder);
  } else if (name == "chmod" || name == "chown" || name == "chgrp" || name == "chattr" ||
             name == "setfacl") {
    // The first operand is the mode, owner or attributes, unless a reference file gives them.
    const bool reference = has(w, [](std::string_view x) { return x.starts_with("--reference"); });
    const auto ops = operands(w);
    // chattr's attributes are an operand only when they start with '+' or '='. Something like "-i"
    // looks like an option and is already gone from ops, so the first operand is then a path and
    // must not be skipped.
    const bool attributes =
        name != "chattr" || (!ops.empty() && (ops[0].starts_with('+') || ops[0].starts_with('=')));
    reason = deletes_recursively(w, folder, !reference && attributes && name != "setfacl");
  } else if (name == "shred" || name == "truncate") {
    reason = destroys_operands(w, folder);
  } else if (name == "tar") {
    reason = tar_reason(w, folder);
  } else if (name == "dd") {
    if (has(w, [](std::string_view x) { return x.starts_with("of=") && may_be_disk(x.substr(3)); }))
      reason = kOverwriteDiskReason;
  } else if (name == "tee") {
    // tee writes to each of its operands, so one bad target among several is enough; the first
    // reason found is kept.
    for (std::string_view x : operands(w))
      if (!reason) reason = write_target_reason(x);
  } else if (name == "cp" || name == "install" || name == "ddrescue" || name == "dcfldd") {
    reason = copies_onto_disk(w);
  }
  // The program's own rule speaks first, so a wipe of the home folder with administrator rights is
  // reported as a wipe, not as a privileged delete.
  if (reason) return reason;
  // With administrator rights the operands no longer matter: deleting a single file is refused
  // too.
  if (call.admin && (one_of(name, kDeleters) || name == "unlink" || name == "shred" ||
                     (name == "find" && find_deletes(w))))
    return kSudoDeleteReason;
  if (auto erase = erase_reason(name, w)) return erase;
  if (auto ports = ports_reason(name, w)) return ports;
  if (auto stop = stops_everything(name, w)) return stop;
  std::vector<std::string> words(w.begin(), w.end());
  words[0] = name;
  if (turns_off_security(words)) return kSecurityOffReason;
  return std::nullopt;
}

}  // namespace bash::judge
