# make run   installs what is missing, builds, starts the program
# make test  the same, then every test suite (CI also runs them under ASan + UBSan)
BUILD      ?= build
BUILD_ASAN ?= build-asan
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=
ifeq ($(CI),true)
CMAKE_ARGS += -DSEALBOOK_WERROR=ON
endif

SETUP_STAMP := $(BUILD)/.setup-done
SETUP_INPUTS := scripts/setup $(wildcard ui/package-lock.json tests/e2e/package-lock.json)

.PHONY: all build run test test-asan bench fuzz clean

all: build

$(SETUP_STAMP): $(SETUP_INPUTS)
	bash scripts/setup
	@mkdir -p $(BUILD) && touch $@

build: $(SETUP_STAMP)
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -x $(BUILD)/sealbook ]; then $(BUILD)/sealbook; \
	else echo "make run: this build has no desktop program yet (see README)"; exit 1; fi

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
ifeq ($(CI),true)
	$(MAKE) test-asan
endif

test-asan: $(SETUP_STAMP)
	cmake -S . -B $(BUILD_ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSEALBOOK_SANITIZE=ON \
	  -DSEALBOOK_BUILD_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	  ctest --test-dir $(BUILD_ASAN) --output-on-failure -j $(JOBS)

bench: build
	@for b in $(BUILD)/bench/*/bench_*; do [ -x "$$b" ] && echo "== $$b" && "$$b"; done; true

clean:
	rm -rf $(BUILD) $(BUILD_ASAN)
