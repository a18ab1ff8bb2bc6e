#!/usr/bin/env perl
# Prints the lines of a Markdown page that its shell examples run, each on
# its own line number (every other line empty), for readme_examples.sh:
# the lines of ```sh, ```bash and ```shell blocks, and the "$ " lines of
# ```console blocks, except a block just after "<!-- not run: REASON -->"
# and a line ending in "# placeholder: WHAT". A marker that marks nothing
# is an error, as is a block left open.
#
#   extract_examples.pl PAGE [FIXTURE_DIR]
#
# With FIXTURE_DIR, every block just after "<!-- fixture: PATH -->" (a file
# the page has the reader save, a script, say) is written to
# FIXTURE_DIR/PATH first.
use strict;
use warnings;
use File::Basename qw(dirname);
use File::Path qw(make_path);

my ($page, $fixtures) = @ARGV;
open(my $in, '<', $page) or die "$page: $!\n";
my ($block, $skip, $marker, $opened) = ('', 0, 0, 0);
my ($fixture, $writing, $out_file) = ('', '', undef);
my $errors = 0;
while (my $line = <$in>) {
    chomp $line;
    my $n = $.;
    my $out = '';
    if ($block eq '') {
        if ($line =~ /^```\s*(\w*)\s*$/) {
            my $lang = $1;
            $block = $lang =~ /^(sh|bash|shell)$/ ? 'sh' : $lang eq 'console' ? 'console' : 'other';
            $skip = $marker;
            $writing = $fixture;
            if ($writing ne '' && defined $fixtures) {
                if ($writing =~ m{(^|/)\.\.(/|$)|^/}) {
                    print STDERR "$page:" . ($n - 1) . ": a fixture outside the run folder: $writing\n";
                    $errors++;
                    $writing = '';
                } else {
                    make_path(dirname("$fixtures/$writing"));
                    open($out_file, '>', "$fixtures/$writing") or die "$fixtures/$writing: $!\n";
                }
            }
            if ($marker && $block eq 'other') {
                print STDERR "$page:$n: a not-run marker before a block that never runs\n";
                $errors++;
            }
            $opened = $n;
        } elsif ($marker) {
            print STDERR "$page:" . ($n - 1) . ": a not-run marker that is not just before a fence\n";
            $errors++;
        }
        $marker = $line =~ /^<!-- not run: .+ -->\s*$/ ? 1 : 0;
        $fixture = $line =~ /^<!-- fixture: (\S+) -->\s*$/ ? $1 : '';
        if ($line =~ /^\s*<!-- not run/ && !$marker) {
            print STDERR "$page:$n: write the marker alone on its line: <!-- not run: REASON -->\n";
            $errors++;
        }
    } elsif ($line =~ /^```\s*$/) {
        $block = '';
        if ($out_file) {
            close($out_file);
            $out_file = undef;
        }
        $writing = '';
    } elsif ($out_file) {
        print $out_file "$line\n";
    } elsif (!$skip && $block ne 'other') {
        my $command = $line;
        if ($block eq 'console') {
            $command = $line =~ /^\$ (.*)$/ ? $1 : '';
        }
        $out = $command unless $command =~ /#\s*placeholder:\s*\S/;
    }
    print "$out\n";
}
if ($block ne '') {
    print STDERR "$page:$opened: a code block that is never closed\n";
    $errors++;
}
exit($errors ? 1 : 0);
