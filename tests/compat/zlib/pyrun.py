# Runs Python's regression tests after checking which libz.so.1 the interpreter has loaded:
#   python3.11 pyrun.py EXPECTED_LIBZ_DIR|system TESTS...
import sys
import zlib

want = sys.argv[1]
loaded = sorted({line.split()[-1] for line in open("/proc/self/maps") if "libz.so" in line})
ok = (want == "system" and all(p.startswith(("/usr/lib", "/lib")) for p in loaded)) or \
     (want != "system" and loaded and all(p.startswith(want) for p in loaded))
if not ok:
    sys.exit(f"pyrun: expected libz from {want}, loaded {loaded}")
print(f"pyrun: zlib {zlib.ZLIB_RUNTIME_VERSION} from {loaded[0]}", flush=True)
from test.libregrtest.main import main  # noqa: E402

sys.argv = [sys.argv[0]] + sys.argv[2:]
main()
