# SPDX-License-Identifier: LGPL-2.1-or-later
# The two entry points: `make run` (the upgrade utility against the simulated card) and
# `make test`. Each installs what a fresh Debian 12 machine lacks, configures and builds.
# `make deb` builds the Debian packages (debian/) into $(DEB_OUT).
# JOBS: the number of parallel build jobs (default: every processor), e.g. `make test JOBS=4`.
SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)
DEB_OUT ?= build-deb
PACKAGES := build-essential cmake ninja-build pkg-config git \
	libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev libpng-dev \
	qt6-base-dev libgl-dev nlohmann-json3-dev libcli11-dev libspdlog-dev libyuv-dev \
	clang libclang-rt-14-dev imagemagick xvfb xauth \
	libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools \
	gstreamer1.0-plugins-base gstreamer1.0-plugins-base-apps gstreamer1.0-plugins-good \
	pybind11-dev python3-dev python3-numpy python3-pytest python3-mypy python3-venv \
	x11-utils help2man debhelper dh-python fakeroot lintian ansible-core \
	python3-gi gir1.2-gstreamer-1.0

.PHONY: run test deps build deb collection

deps:
	@missing=""; \
	for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    export DEBIAN_FRONTEND=noninteractive; \
	    apt-get update && apt-get install -y --no-install-recommends $$missing || exit 1; \
	  else \
	    echo "Missing packages. Run as root:"; \
	    echo "  apt-get update && apt-get install -y$$missing"; \
	    exit 1; \
	  fi; \
	fi

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@./tools/run-main.sh $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The Ansible collection kordal.fleet as a tarball in the build folder, for
# `ansible-galaxy collection install $(BUILD)/kordal-fleet-<version>.tar.gz`.
collection: deps
	ansible-galaxy collection build ansible/ --output-path $(BUILD) --force

# The packages are built from a copy of the checkout's files (tracked and new, not ignored), so
# nothing is written beside the checkout; lintian must report no error.
deb: deps
	rm -rf $(DEB_OUT) && mkdir -p $(DEB_OUT)/src
	git ls-files -z --cached --others --exclude-standard | \
	  tar --null --ignore-failed-read -T - -cf - | tar -xf - -C $(DEB_OUT)/src
	cd $(DEB_OUT)/src && DEB_BUILD_OPTIONS="parallel=$(JOBS) noddebs nocheck" \
	  KORDAL_CMAKE_ARGS="$(if $(shell command -v ccache),-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)" \
	  dpkg-buildpackage -b -us -uc
	rm -rf $(DEB_OUT)/src
	lintian --fail-on error $(DEB_OUT)/*.changes
	@ls $(DEB_OUT)/*.deb
