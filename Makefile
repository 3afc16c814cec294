# The two commands of the README: `make run` and `make test`, and `make deb` for the package.
# Each installs what the build needs on a Debian 12 or 13 machine (apt-get as root, sudo otherwise).

# Debian 12 (bookworm, Raspberry Pi OS Bookworm) and Debian 13 (trixie, Raspberry Pi OS Trixie)
# call a few packages differently: Hamlib's Python binding is python3-libhamlib2 on 12 and
# python3-hamlib on 13, and from Qt 6.7 on the SVG icon engine, which draws the window's icon, is
# qt6-svg-plugins rather than part of libqt6svg6. A release newer than 13 is taken to name them as
# 13 does.
CODENAME := $(shell . /etc/os-release 2>/dev/null && echo "$$VERSION_CODENAME")
ifeq ($(CODENAME),bookworm)
HAMLIB_PYTHON := python3-libhamlib2
SVG_PLUGINS := libqt6svg6
# On Debian 12 `make test` also proves the suite and the packages on Debian 13 (test-trixie).
TRIXIE_PACKAGES := debootstrap
else
HAMLIB_PYTHON := python3-hamlib
SVG_PLUGINS := libqt6svg6 qt6-svg-plugins
TRIXIE_PACKAGES :=
endif

PACKAGES := cmake g++ make pkg-config qt6-base-dev $(SVG_PLUGINS) libgl-dev libgtest-dev libgmock-dev libbenchmark-dev \
            xvfb xauth imagemagick libfuse3-dev fuse3 libhamlib-utils libxcb-xkb-dev xdotool x11-xserver-utils \
            help2man dpkg-dev lintian desktop-file-utils appstream systemd libftdi1-dev \
            $(HAMLIB_PYTHON) netcat-openbsd python3-pyatspi at-spi2-core dbus-daemon dbus-bin $(TRIXIE_PACKAGES)
BENCH_PACKAGES := xdotool python3 libhamlib-utils $(HAMLIB_PYTHON)
# For arm64 (a Raspberry Pi), cross-built here: the compiler, qemu-user to run what it builds, and
# Debian's arm64 libraries beside the amd64 ones. libftdi1-dev has no arm64 twin that can sit
# beside the amd64 one; its header is the same, and the runtime library is what the port loads.
ARM64_PACKAGES := g++-aarch64-linux-gnu qemu-user-static libgtest-dev:arm64 libgmock-dev:arm64 \
                  libusb-1.0-0-dev:arm64 libftdi1-2:arm64 \
                  qt6-base-dev:arm64 qt6-qpa-plugins:arm64 $(addsuffix :arm64,$(SVG_PLUGINS)) libxcb-xkb-dev:arm64
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps configure build test check test-asan soak rel run bench screenshot install deb clean \
        deps-arm64 test-arm64 deb-arm64 test-trixie

# Options for `make run`, e.g. make run ARGS="--port sim:/tmp/status --trace /tmp/trace"
ARGS ?=
PREFIX ?= /usr/local

all: build

deps:
	@missing=$$(for p in $(PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  if [ "$$(id -u)" = 0 ]; then SUDO=; else SUDO=sudo; fi; \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq --no-install-recommends $$missing; \
	fi

configure: deps
	cmake --preset dev

build: configure
	cmake --build --preset dev -j $(JOBS)

test: build
	ctest --preset dev -j $(JOBS)
	@$(MAKE) --no-print-directory test-arm64
	@$(MAKE) --no-print-directory test-trixie

# The suite and the packages proved on Debian 13 as well (scripts/trixie.sh): `make test` of a clean
# copy of the tree inside a trixie root made with debootstrap, then the packages `make test` built
# here installed on a fresh trixie with apt. On Debian 13 itself it only says so.
TRIXIE_STAND_IN := build-arm64-tests/tests/support/fakegpiochip/libfake_gpiochip.so
test-trixie: deps
	scripts/trixie.sh build/tests/package/deb/dravok_*_$$(dpkg --print-architecture).deb \
	  dravok_*_arm64.deb $(TRIXIE_STAND_IN)

# The layers without Qt (frames, settings file, rig protocol) built for arm64 and their tests run
# under qemu-user, then the arm64 package built and started the same way. Left out under the
# emulator: ppdev's error texts (qemu-user does not pass the parallel port's ioctls on) and the
# 50 MB import, two minutes under emulation for nothing that depends on the processor.
test-arm64: deps-arm64
	cmake --preset arm64-tests
	cmake --build --preset arm64-tests -j $(JOBS)
	ctest --preset arm64-tests -j $(JOBS)
	@$(MAKE) --no-print-directory deb-arm64
	tests/package/arm64_smoke.sh dravok_*_arm64.deb

deps-arm64: deps
	scripts/deps-arm64.sh $(ARM64_PACKAGES)

# The fast loop: every test that needs no X server, no package and none of Hamlib's programs.
check: build
	ctest --preset dev -j $(JOBS) -LE 'desktop|peers' -E '^package[.]'

# The transceiver model's randomized test, far longer than in `make test`.
SOAK_SEEDS ?= 2000
SOAK_CALLS ?= 20000
soak: build
	DRAVOK_PROPERTY_SEEDS=$(SOAK_SEEDS) DRAVOK_PROPERTY_CALLS=$(SOAK_CALLS) \
	  ./build/dravok_core_tests --gtest_filter='TransceiverProperty.*'

test-asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

# `make run`, `make install` and `make deb` use an optimised build that keeps its debug info
# (build-rel/), without the tests and benchmarks; `make test` stays on the debug build.
rel: deps
	cmake --preset relwithdebinfo
	cmake --build --preset relwithdebinfo -j $(JOBS)

run: rel
	./build-rel/dravok $(ARGS)

screenshot: build
	scripts/screenshot.sh docs/panel.png

install: rel
	cmake --install build-rel --prefix $(PREFIX)

# dravok_<version>_<arch>.deb in the top directory, stripped; an older one goes first, so that
# `apt install ./dravok_*.deb` finds only this one.
deb: rel
	rm -f build-rel/dravok_*.deb dravok_*_$$(dpkg --print-architecture).deb
	cd build-rel && cpack -G DEB
	cp build-rel/dravok_*.deb .

# dravok_<version>_arm64.deb for a Raspberry Pi (64-bit Raspberry Pi OS, Debian 12 arm64), cross-
# built on this amd64 machine with Debian's multiarch Qt; its man page is made by running the
# arm64 program under qemu-user.
deb-arm64: deps-arm64
	cmake --preset arm64
	cmake --build --preset arm64 -j $(JOBS)
	rm -f build-arm64/dravok_*.deb dravok_*_arm64.deb
	cd build-arm64 && DEB_HOST_ARCH=arm64 cpack -G DEB
	cp build-arm64/dravok_*_arm64.deb .

bench: deps
	@$(MAKE) --no-print-directory deps PACKAGES="$(BENCH_PACKAGES)"
	cmake --preset release -DDRAVOK_BUILD_BENCH=ON
	cmake --build --preset release -j $(JOBS)
	./build-release/bench/bench_tunesynth
	./build-release/bench/bench_settings
	python3 bench/scan_timing.py build-release/dravok
	python3 bench/rig_roundtrip.py build-release/dravok
	python3 bench/startup.py build-release/dravok
	python3 bench/headless_idle.py build-release/dravok

clean:
	rm -rf build build-asan build-release build-rel build-arm64 build-arm64-tests
	rm -f dravok_*.deb
