"""An interrupted validator: for each signal that asks it to stop, and for
SIGKILL, a run stopped while a check runs leaves no --report file where there
was none and keeps the one that was there; for those it can catch, it also
removes its work folder from TMPDIR and ends as the signal ends a program.

A plug-in that does not load leaves no report either.

validate_interrupt.py HOST PLUGIN NOT_A_PLUGIN WORK (PLUGIN: one whose check
runs long)
"""
import os
import shutil
import signal
import subprocess
import sys
import time

host, plugin, not_a_plugin, work = sys.argv[1:5]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
failures = []
report = os.path.join(work, "not-loaded.json")
run = subprocess.run([host, "validate", "--report", report, not_a_plugin], capture_output=True)
if run.returncode != 1 or b"does not load as a plug-in module" not in run.stderr:
    failures.append(f"a plug-in that does not load: exit {run.returncode}\n{run.stderr!r}")
if os.path.exists(report):
    failures.append(f"a plug-in that does not load: left {report} behind ({os.path.getsize(report)} bytes)")
for name in ("SIGINT", "SIGTERM", "SIGHUP", "SIGKILL"):
    for before in (None, "the report of an earlier run\n"):
        number = getattr(signal, name)
        case = f"{name}, {'a report there before' if before else 'no report before'}"
        tmp = os.path.join(work, f"{name}-{bool(before)}-tmp")
        os.makedirs(tmp)
        report = os.path.join(work, f"{name}-{bool(before)}-report.json")
        if before:
            with open(report, "w") as f:
                f.write(before)
        run = subprocess.Popen([host, "validate", "--only", "render.random-scenes", "--report", report, plugin],
                               env=dict(os.environ, TMPDIR=tmp), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # The header is printed once the load up front has passed: the check
        # runs from then on, in a folder of the validator's.
        header = b""
        while b" check\n" not in header and run.poll() is None:
            header += run.stdout.read(1)
        time.sleep(0.5)
        folders = [n for n in os.listdir(tmp) if n.startswith("kestrel-validate-")]
        run.send_signal(number)
        try:
            run.wait(timeout=20)
        except subprocess.TimeoutExpired:
            run.kill()
            failures.append(f"{case}: the validator did not end")
            continue
        if not folders:
            failures.append(f"{case}: no work folder while the check ran ({header!r})")
        if run.returncode != -number:
            failures.append(f"{case}: ended with {run.returncode}, not by the signal\n{run.stderr.read()!r}")
        if before is None and os.path.exists(report):
            failures.append(f"{case}: left {report} behind ({os.path.getsize(report)} bytes)")
        if before is not None and open(report).read() != before:
            failures.append(f"{case}: the earlier report was replaced")
        beside = [n for n in os.listdir(work) if n.startswith(os.path.basename(report) + ".")]
        if beside:
            failures.append(f"{case}: beside the report: {beside}")
        left = os.listdir(tmp)
        if number != signal.SIGKILL and left:
            failures.append(f"{case}: its work folder is still in TMPDIR: {left}")
if failures:
    print("\n".join(failures))
    sys.exit(1)
