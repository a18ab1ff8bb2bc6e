#!/usr/bin/env perl
# Prints the lines of a Markdown page that its shell examples run, each on
# its own line number (every other line empty), for readme_examples.sh:
# the lines of ```sh, ```bash and ```shell blocks, and the "$ " lines of
# ```console blocks, except a block just after "<!-- not run: REASON -->"
# and a line ending in "# placeholder: WHAT". A marker that marks nothing
# is an error, as is a block left open.
use strict;
use warnings;

my ($page) = @ARGV;
open(my $in, '<', $page) or die "$page: $!\n";
my ($block, $skip, $marker, $opened) = ('', 0, 0, 0);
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
        if ($line =~ /^\s*<!-- not run/ && !$marker) {
            print STDERR "$page:$n: write the marker alone on its line: <!-- not run: REASON -->\n";
            $errors++;
        }
    } elsif ($line =~ /^```\s*$/) {
        $block = '';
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
