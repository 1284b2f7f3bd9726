# Entry points: make run, make test, make bench, make fuzz, make format, make clean.

NPROC := $(shell nproc)
CMAKE_CONFIGURE := cmake -S . -G Ninja

.PHONY: run test bench format fuzz fuzz-build clean deps fuzz-deps release

deps:
	bash scripts/install-deps

fuzz-deps:
	bash scripts/install-deps fuzz

# A folder is configured once; after that its build re-runs cmake when needed.
build/test/build.ninja: | deps
	$(CMAKE_CONFIGURE) -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOR_SANITIZE=address,undefined

build/tsan/build.ninja: | deps
	$(CMAKE_CONFIGURE) -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOR_SANITIZE=thread -DQOR_TEST_SET=concurrency

build/release/build.ninja: | deps
	$(CMAKE_CONFIGURE) -B build/release -DCMAKE_BUILD_TYPE=Release -DQOR_SANITIZE= -DQOR_TEST_SET=none

# The fuzz build: the top-level project with clang, libFuzzer and AddressSanitizer and UBSan, no tests.
build/fuzz/build.ninja: | fuzz-deps
	$(CMAKE_CONFIGURE) -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
		-DQOR_FUZZ=ON -DQOR_SANITIZE=address,undefined -DQOR_TEST_SET=none

# The release build with the benchmarks and the clang fuzz build are compiled, not run, so that neither rots.
# The ASan/UBSan run comes last so that its summary closes the output.
test: | deps fuzz-deps build/tsan/build.ninja build/release/build.ninja build/fuzz/build.ninja build/test/build.ninja
	cmake --build build/tsan -j$(NPROC)
	ctest --test-dir build/tsan --output-on-failure --no-label-summary -j$(NPROC)
	cmake --build build/release -j$(NPROC)
	cmake --build build/fuzz -j$(NPROC)
	cmake --build build/test -j$(NPROC)
	ctest --test-dir build/test --output-on-failure --no-label-summary --no-tests=error -j$(NPROC)

release: | deps build/release/build.ninja
	cmake --build build/release -j$(NPROC)

# Without a display the program says so and ends with 2: that is its answer, not a failed build.
run: release
	build/release/softphone_gui/softphone || test $$? -eq 2

# The crypto pairs, run once more with the kernels capped below AVX-512 and OpenSSL capped alike.
CRYPTO_BENCH_ROWS := _vs_openssl|AgainstLibssl|TlsClientHandshake

# The media paths, the JSON reader and the message loop beside the libraries a user would pick instead, run once
# more at each lower tier, OpenSSL (and NSS, under libsrtp2) capped alike.
TIER_BENCH_TIERS := avx2 portable
TIER_BENCH_QOR_ROWS := json_read_unordered_vs_rapidjson|immediate_posts_vs_asio
TIER_BENCH_LINDAVO_ROWS := srtp_protect_unprotect_aead_aes_128_gcm_vs_openssl|srtpVsLibSrtp/protect_unprotect_aead|G729aEncode_vs_bcg729|AmrwbDecode_vs_opencore|_vs_spandsp

# The TLS libraries and peers run on their own defaults, as in the tests, not on the machine's policy.
TLS_PEER_ENV := OPENSSL_CONF=$(CURDIR)/qor/tests/data/tls_peers/openssl.cnf \
	GNUTLS_SYSTEM_PRIORITY_FILE=$(CURDIR)/qor/tests/data/tls_peers/gnutls.config

bench: release
	$(TLS_PEER_ENV) build/release/bench/qor_bench
	$(TLS_PEER_ENV) QOR_CPU_TIER=avx2-vaes build/release/bench/qor_bench --benchmark_filter='$(CRYPTO_BENCH_ROWS)'
	for tier in $(TIER_BENCH_TIERS); do \
		$(TLS_PEER_ENV) QOR_CPU_TIER=$$tier build/release/bench/qor_bench --benchmark_filter='$(TIER_BENCH_QOR_ROWS)' || exit 1; \
	done
	$(TLS_PEER_ENV) build/release/bench/lindavo_bench
	for tier in $(TIER_BENCH_TIERS); do \
		$(TLS_PEER_ENV) QOR_CPU_TIER=$$tier build/release/bench/lindavo_bench --benchmark_filter='$(TIER_BENCH_LINDAVO_ROWS)' || exit 1; \
	done
	$(TLS_PEER_ENV) build/release/bench/korvane_bench
	build/release/bench/softphone_gui_bench

# The fuzz targets, in the order fuzz/CMakeLists.txt adds them: fuzz/qor_NAME_fuzz.cpp or lindavo_NAME_fuzz.cpp (a hyphen of NAME an
# underscore there), each with its committed seeds in fuzz/corpus/NAME, which `make test` replays.
# `make fuzz-NAME` runs one; `make fuzz` runs them one after the other.
# The protocol stack's targets are added with lindavo_add_fuzz_target and their programs begin with lindavo_;
# the engine's with korvane_add_fuzz_target and korvane_; the product library's with product_add_fuzz_target and
# product_.
FUZZ_QOR_TARGETS := $(shell sed -n 's/^qor_add_fuzz_target.\([a-z0-9-]*\) .*/\1/p' fuzz/CMakeLists.txt)
FUZZ_LINDAVO_TARGETS := $(shell sed -n 's/^lindavo_add_fuzz_target.\([a-z0-9-]*\) .*/\1/p' fuzz/CMakeLists.txt)
FUZZ_KORVANE_TARGETS := $(shell sed -n 's/^korvane_add_fuzz_target.\([a-z0-9-]*\) .*/\1/p' fuzz/CMakeLists.txt)
FUZZ_PRODUCT_TARGETS := $(shell sed -n 's/^product_add_fuzz_target.\([a-z0-9-]*\) .*/\1/p' fuzz/CMakeLists.txt)
FUZZ_TARGETS := $(FUZZ_QOR_TARGETS) $(FUZZ_LINDAVO_TARGETS) $(FUZZ_KORVANE_TARGETS) $(FUZZ_PRODUCT_TARGETS)
FUZZ_RULES := $(addprefix fuzz-,$(FUZZ_TARGETS))
.PHONY: $(FUZZ_RULES)

# Seconds per fuzzer, five minutes unless a target says otherwise; FUZZ_SECONDS=60 shortens every run.
FUZZ_SECONDS ?=
FUZZ_SECONDS_inflate := 600
FUZZ_SECONDS_sms := 600
FUZZ_SECONDS_pidf := 600
FUZZ_SECONDS_sdp := 600
FUZZ_SECONDS_sip-reader := 600
FUZZ_SECONDS_sip-grammar := 600
FUZZ_SECONDS_sip-writer := 600
FUZZ_SECONDS_ice := 600
FUZZ_SECONDS_tls-formats := 600
FUZZ_SECONDS_tls-record := 600
FUZZ_SECONDS_tls-unprotect := 600
FUZZ_SECONDS_tls-certificate := 600
FUZZ_SECONDS_tls-handshake := 600
FUZZ_SECONDS_dtls-handshake := 600
FUZZ_SECONDS_dtls-server := 600
FUZZ_SECONDS_tls-client := 600
FUZZ_SECONDS_dtls-client := 600
FUZZ_SECONDS_sip-transaction := 600
FUZZ_SECONDS_sip-transport := 600
FUZZ_SECONDS_sip-udp-channel := 600
FUZZ_SECONDS_stun := 600
FUZZ_SECONDS_feature-tags := 300
FUZZ_SECONDS_http-response := 600
FUZZ_SECONDS_sip-agent-values := 600
FUZZ_SECONDS_sip-agent-requests := 600
FUZZ_SECONDS_sip-dialogs := 600
FUZZ_SECONDS_xmpp-stream := 600
FUZZ_SECONDS_generic-fetch-reply := 600
FUZZ_SECONDS_sip-registration-cisco := 600
FUZZ_SECONDS_presence := 600
FUZZ_SECONDS_sip-user-agent := 600
FUZZ_SECONDS_sip-call := 600
FUZZ_SECONDS_sip-incoming-call := 600
FUZZ_SECONDS_sdp-negotiation := 600
FUZZ_SECONDS_xmpp-contacts := 600
FUZZ_SECONDS_sip-registration := 600
FUZZ_SECONDS_sip-presence := 600
FUZZ_SECONDS_jitter-codecs := 600
FUZZ_SECONDS_msrp := 600
FUZZ_SECONDS_jingle-xml := 600
FUZZ_SECONDS_sdp-offer-answer := 600
FUZZ_SECONDS_media-socket := 600
FUZZ_SECONDS_sip-sms := 600
FUZZ_SECONDS_zrtp-messages := 600
FUZZ_SECONDS_msrp-transfer := 600
FUZZ_SECONDS_xsi := 600
FUZZ_SECONDS_xsi-feature-events := 600
FUZZ_SECONDS_g729a := 600
FUZZ_SECONDS_ice-agent := 600
FUZZ_SECONDS_rtcp := 600
FUZZ_SECONDS_srtp := 600
FUZZ_SECONDS_network-dtls := 600
FUZZ_SECONDS_audio-session := 600
FUZZ_SECONDS_amrwb-decoder := 600
FUZZ_SECONDS_jingle := 600
FUZZ_SECONDS_settings-document := 600
FUZZ_SECONDS_rtp-receiver := 600
FUZZ_SECONDS_zrtp-engine := 600
FUZZ_SECONDS_account := 600
FUZZ_SECONDS_translation-table := 600
FUZZ_SECONDS_amrwb-encoder := 600
FUZZ_SECONDS_phone-call := 600
FUZZ_SECONDS_text-messages := 600
FUZZ_SECONDS_xcap-response := 600
FUZZ_SECONDS_account-upgrade := 600
FUZZ_SECONDS_dialog-info-notify := 600
FUZZ_SECONDS_printf-fill := 600
FUZZ_SECONDS_agent-call-targets := 600
FUZZ_SECONDS_msrp-sessions := 600
FUZZ_SECONDS_resource-list-merge := 600
FUZZ_SECONDS_tunnel := 600
FUZZ_SECONDS_agent-push-invites := 600
FUZZ_SECONDS_web-service-response := 600
FUZZ_SECONDS_external-provisioning := 600
FUZZ_SECONDS_balance := 600
FUZZ_SECONDS_relay-packet := 600
FUZZ_SECONDS_incoming-messages := 600
FUZZ_SECONDS_downloads := 600
FUZZ_SECONDS_wav := 600
FUZZ_SECONDS_cpim-message := 600
FUZZ_SECONDS_cpim-unescape := 600
FUZZ_SECONDS_service-body := 600
FUZZ_SECONDS_incoming-body := 600
FUZZ_SECONDS_player-wav := 600
FUZZ_SECONDS_player-caf := 600
FUZZ_SECONDS_player-mp3 := 600
FUZZ_SECONDS_player-ogg-opus := 600
FUZZ_SECONDS_url-template := 600
fuzz_seconds = $(or $(FUZZ_SECONDS),$(FUZZ_SECONDS_$*),300)

# Options of single targets. An input that takes the DER readers ten seconds hangs.
FUZZ_OPTIONS_xml := -dict=fuzz/qor_xml.dict
# CLucene loses 128 bytes of its own in every document of seven term-vector fields, so a leak check would follow
# every input; the replay's leak check, which leaves the library's losses to it, watches ours.
FUZZ_OPTIONS_contact-index-document := -detect_leaks=0
FUZZ_OPTIONS_inflate := -max_len=65536
FUZZ_OPTIONS_der := -timeout=10
FUZZ_OPTIONS_sms := -max_len=1024
FUZZ_OPTIONS_pidf := -max_len=16384 -dict=fuzz/qor_pidf.dict
FUZZ_OPTIONS_presence := -max_len=16384 -dict=fuzz/qor_xml.dict
FUZZ_OPTIONS_sdp := -dict=fuzz/qor_sdp.dict
FUZZ_OPTIONS_sip-reader := -max_len=65536
FUZZ_OPTIONS_sip-grammar := -max_len=65536
FUZZ_OPTIONS_sip-writer := -max_len=65536
FUZZ_OPTIONS_sip-agent-values := -max_len=16384
FUZZ_OPTIONS_sip-agent-requests := -max_len=16384
FUZZ_OPTIONS_sip-dialogs := -max_len=16384
FUZZ_OPTIONS_sip-registration-cisco := -max_len=16384
FUZZ_OPTIONS_sip-user-agent := -max_len=16384
FUZZ_OPTIONS_xmpp-contacts := -max_len=16384
FUZZ_OPTIONS_sip-call := -max_len=16384
FUZZ_OPTIONS_sip-incoming-call := -max_len=16384
FUZZ_OPTIONS_sip-registration := -max_len=16384
FUZZ_OPTIONS_sip-presence := -max_len=16384
FUZZ_OPTIONS_address := -max_len=64 -dict=fuzz/qor_address.dict
FUZZ_OPTIONS_ice := -dict=fuzz/qor_ice.dict
FUZZ_OPTIONS_tls-formats := -max_len=4096
FUZZ_OPTIONS_tls-record := -max_len=65536
FUZZ_OPTIONS_tls-unprotect := -max_len=20000
FUZZ_OPTIONS_tls-certificate := -max_len=16384
FUZZ_OPTIONS_tls-handshake := -max_len=16384
FUZZ_OPTIONS_dtls-handshake := -max_len=16384
FUZZ_OPTIONS_dtls-server := -max_len=16384
FUZZ_OPTIONS_tls-client := -max_len=16384
FUZZ_OPTIONS_dtls-client := -max_len=16384
FUZZ_OPTIONS_sip-transaction := -max_len=16384
FUZZ_OPTIONS_feature-tags := -max_len=4096 -dict=fuzz/qor_feature_tags.dict
FUZZ_OPTIONS_sip-transport := -max_len=16384
FUZZ_OPTIONS_http-response := -max_len=16384
FUZZ_OPTIONS_resource-list-merge := -max_len=16384 -dict=fuzz/qor_xml.dict
FUZZ_OPTIONS_cpim-message := -max_len=16384
# A sound file may not keep a reader busy for longer than its bytes allow.
FUZZ_OPTIONS_player-wav := -max_len=65536 -timeout=2
FUZZ_OPTIONS_player-caf := -max_len=65536 -timeout=2
FUZZ_OPTIONS_player-mp3 := -max_len=65536 -timeout=2
FUZZ_OPTIONS_player-ogg-opus := -max_len=65536 -timeout=2

# Seeds made at fuzzing time beside the committed ones: zlib streams of every level and strategy, the
# system's CA bundle, and SMS bodies.
FUZZ_SEEDS_inflate = /usr/bin/python3 fuzz/inflate_seeds.py build/fuzz/corpus/inflate
FUZZ_SEEDS_der = awk '/-----BEGIN CERTIFICATE-----/{n++; f=sprintf("build/fuzz/corpus/der/cert%03d.pem", n)} f{print > f} /-----END CERTIFICATE-----/{close(f); f=""}' /etc/ssl/certs/ca-certificates.crt
FUZZ_SEEDS_sms = /usr/bin/python3 fuzz/sms_seeds.py build/fuzz/corpus/sms

fuzz: $(FUZZ_RULES)

fuzz-build: | fuzz-deps build/fuzz/build.ninja
	cmake --build build/fuzz -j$(NPROC)

# What a fuzzer finds lands in build/fuzz/findings; once the fault is mended the input joins fuzz/corpus/NAME.
# New inputs go to build/fuzz/corpus/NAME, which stays between runs.
$(FUZZ_RULES): fuzz-%: fuzz-build
	mkdir -p build/fuzz/corpus/$* build/fuzz/findings
	$(FUZZ_SEEDS_$*)
	build/fuzz/$(if $(filter $*,$(FUZZ_LINDAVO_TARGETS)),lindavo,$(if $(filter $*,$(FUZZ_KORVANE_TARGETS)),korvane,$(if $(filter $*,$(FUZZ_PRODUCT_TARGETS)),product,qor)))_$(subst -,_,$*)_fuzz -max_total_time=$(fuzz_seconds) -artifact_prefix=build/fuzz/findings/$*- \
		$(FUZZ_OPTIONS_$*) build/fuzz/corpus/$* fuzz/corpus/$*

# Lays out every C++ file as .clang-format says; make test checks it.
format: | deps
	/usr/bin/python3 scripts/format.py

clean:
	rm -rf build
