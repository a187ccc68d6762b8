#pragma once

#include <filesystem>
#include <string>

// The cores this process may run on: the cores of its CPU affinity mask, capped by the CPU
// quota of its control group where one is set (a container or a batch slot given two cores'
// worth of time on a 64-core machine). The default worker count of every parallel step.
// Other programs' load is not subtracted: the kernel shares the cores between everyone's
// runnable threads, and a team sized by a momentary load count ran one thread on any busy
// machine.

namespace qvn {

// The cores of a cgroup v2 "cpu.max" text ("200000 100000": quota and period in
// microseconds): the quota divided by the period, rounded up. 0 when no quota is set ("max
// 100000") or the text cannot be read as one.
int cpuMaxCores(const std::string& cpuMax);

// The cores of a cgroup v1 quota and period ("cpu.cfs_quota_us", "cpu.cfs_period_us"):
// ceil(quota / period); 0 when the quota is -1 (none) or either text cannot be read.
int cfsQuotaCores(const std::string& quota, const std::string& period);

// The tightest CPU quota, in whole cores, of the control groups a process belongs to: the
// groups named in `selfCgroup` (the text of /proc/self/cgroup) under the cgroup file system
// mounted at `cgroupRoot`, and every group above them, since a parent's quota bounds its
// children. Reads cpu.max for the unified (v2) hierarchy and cpu.cfs_quota_us with
// cpu.cfs_period_us in the v1 "cpu" controller's folder ("cpu" or "cpu,cpuacct"). When a
// group's folder is not found (a container that shows its own group as the root), the
// hierarchy's root folder is read instead. 0 when no quota is set anywhere.
int cgroupQuotaCores(const std::filesystem::path& cgroupRoot, const std::string& selfCgroup);

// The cores of this process's CPU affinity mask; at least 1.
int affinityCores();

// The default worker count: affinityCores(), capped by this process's cgroup quota
// (cgroupQuotaCores of /sys/fs/cgroup and /proc/self/cgroup); at least 1.
int defaultThreadCount();

} // namespace qvn
