# The front door: make, make run, make test, make install, make deb.
PREFIX ?= /usr/local
DESTDIR ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD := build
SANBUILD := build-asan
FUZZBUILD := build-fuzz

.PHONY: all build run setup test sanitize test-sanitize fuzz install uninstall clean

all: build

$(BUILD)/Makefile:
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX)

build: $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/olm

# Installs what the tests need when it is missing (see .ci/setup).
setup:
	sh .ci/setup

# Set-up first, then configure again, so that a GoogleTest installed just now
# is found, then build and run every test.
test: setup
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS)

$(SANBUILD)/Makefile:
	cmake -S . -B $(SANBUILD) -DOLM_SANITIZE=ON

sanitize: $(SANBUILD)/Makefile
	cmake --build $(SANBUILD) -j $(JOBS)

# The whole suite against the sanitizer build; any report the sanitizers
# wrote (to files, build-asan/sanitizer-reports/) fails it.
test-sanitize: setup
	cmake -S . -B $(SANBUILD) -DOLM_SANITIZE=ON >/dev/null
	cmake --build $(SANBUILD) -j $(JOBS)
	cd $(SANBUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS)

$(FUZZBUILD)/Makefile:
	CXX=clang++ CC=clang cmake -S . -B $(FUZZBUILD) -DOLM_FUZZ=ON

fuzz: $(FUZZBUILD)/Makefile
	cmake --build $(FUZZBUILD) -j $(JOBS) --target fuzz_front_end

# What make install puts under $(DESTDIR)$(PREFIX), and make uninstall
# removes: the binary, stripped (the build keeps its debugging information),
# and the manual page.  tests/install/check_install.sh holds the two to it.
INSTALLED := bin/olm share/man/man1/olm.1

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix $(PREFIX) --strip

uninstall:
	rm -f $(addprefix $(DESTDIR)$(PREFIX)/,$(INSTALLED))

# The Debian package, built from a copy of the tree and checked by lintian;
# needs debhelper, dpkg-dev and lintian (make setup installs them as root).
DEBDIR := build-deb
.PHONY: deb
deb:
	JOBS=$(JOBS) sh tools/make_deb.sh $(DEBDIR)

clean:
	rm -rf $(BUILD) $(SANBUILD) $(FUZZBUILD) $(DEBDIR)

# olm against dash (and busybox sh when present) on the scripts in bench/;
# needs hyperfine.  Prints one table of times, ratios and peak memory.
.PHONY: bench
bench: build
	python3 bench/run.py --olm $(BUILD)/olm

# Generated scripts against the sanitizer build for FUZZ_SECONDS (default 60);
# a fault is reduced and printed.
FUZZ_SECONDS ?= 60
.PHONY: fuzz-scripts
fuzz-scripts: sanitize
	python3 tests/generator/fuzz_scripts.py $(SANBUILD)/olm $(FUZZ_SECONDS) --timeout 30
