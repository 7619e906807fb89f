// SPDX-License-Identifier: MIT
// Checks Kubernetes manifests offline: against the API schema (the npm
// packages kubernetes-models and js-yaml, found through NODE_PATH) and
// against the "restricted" Pod Security Standard; an Indexed Job, against
// what makes it one verdict for a fleet; the Prometheus Operator's
// PodMonitor and PrometheusRule against its own models.
// Usage: node validate.cjs MANIFEST...   Exit status 77: the packages are missing.
'use strict';
const fs = require('fs');

let yaml, kinds;
try {
	yaml = require('js-yaml');
	kinds = {
		'apps/v1': require('kubernetes-models/apps/v1'),
		'batch/v1': require('kubernetes-models/batch/v1'),
		'monitoring.coreos.com/v1': require('@kubernetes-models/prometheus-operator/monitoring.coreos.com/v1'),
	};
} catch (e) {
	console.error(`validate: ${e.message}; npm install kubernetes-models js-yaml @kubernetes-models/prometheus-operator`);
	process.exit(process.env.CI ? 1 : 77);
}

function restricted(name, pod) {
	const problems = [];
	const sc = pod.securityContext || {};
	if (sc.runAsNonRoot !== true) problems.push('runAsNonRoot is not true');
	if (!sc.seccompProfile || sc.seccompProfile.type !== 'RuntimeDefault') problems.push('no RuntimeDefault seccomp profile');
	for (const c of pod.containers) {
		const csc = c.securityContext || {};
		const uid = csc.runAsUser ?? sc.runAsUser;
		if (uid === undefined || uid === 0) problems.push(`${c.name}: no non-root runAsUser`);
		if (csc.allowPrivilegeEscalation !== false) problems.push(`${c.name}: privilege escalation allowed`);
		if (csc.readOnlyRootFilesystem !== true) problems.push(`${c.name}: root filesystem writable`);
		const drop = (csc.capabilities && csc.capabilities.drop) || [];
		if (!drop.includes('ALL')) problems.push(`${c.name}: capabilities not all dropped`);
		if (csc.capabilities && csc.capabilities.add && csc.capabilities.add.length) problems.push(`${c.name}: capabilities added`);
		if (!c.resources || !c.resources.limits || !c.resources.limits.cpu) problems.push(`${c.name}: no CPU limit`);
	}
	return problems.map((p) => `${name}: ${p}`);
}

// One pod a node, as many as run at once, failed at once by "not held"
// (exit 3) and "cannot tell yet" (exit 4), and not by a disruption.
function fleet(name, job) {
	if (job.completionMode !== 'Indexed') return [];
	const problems = [];
	if (job.completions !== job.parallelism) problems.push('completions and parallelism differ');
	const pod = job.template.spec;
	const labels = job.template.metadata.labels || {};
	const anti = ((pod.affinity || {}).podAntiAffinity || {}).requiredDuringSchedulingIgnoredDuringExecution || [];
	const apart = anti.some((term) => term.topologyKey === 'kubernetes.io/hostname' &&
		Object.entries((term.labelSelector || {}).matchLabels || {}).every(([k, v]) => labels[k] === v));
	if (!apart) problems.push('no required anti-affinity that puts its pods one to a node');
	const rules = (job.podFailurePolicy || {}).rules || [];
	const fails = rules.some((r) => r.action === 'FailJob' && r.onExitCodes &&
		r.onExitCodes.operator === 'In' && [3, 4].every((code) => r.onExitCodes.values.includes(code)));
	const ignores = rules.some((r) => r.action === 'Ignore' &&
		(r.onPodConditions || []).some((c) => c.type === 'DisruptionTarget'));
	if (!fails) problems.push('exit 3 or 4 does not fail the Job');
	if (!ignores) problems.push('disruptions are not ignored');
	return problems.map((p) => `${name}: ${p}`);
}

let failed = false;
for (const file of process.argv.slice(2)) {
	for (const doc of yaml.loadAll(fs.readFileSync(file, 'utf8'))) {
		const Kind = (kinds[doc.apiVersion] || {})[doc.kind];
		const name = `${file}: ${doc.kind} ${doc.metadata && doc.metadata.name}`;
		try {
			if (!Kind) throw new Error(`no kind ${doc.kind} in ${doc.apiVersion}`);
			new Kind(doc).validate();
		} catch (e) {
			console.error(`${name}: ${e.message}`);
			failed = true;
			continue;
		}
		// The Operator's kinds run no pod of their own.
		if (!doc.spec.template) {
			console.log(`${name}: valid`);
			continue;
		}
		const problems = restricted(name, doc.spec.template.spec);
		if (doc.kind === 'Job') problems.push(...fleet(name, doc.spec));
		problems.forEach((p) => console.error(p));
		failed = failed || problems.length > 0;
		if (!problems.length) console.log(`${name}: valid, restricted`);
	}
}
process.exit(failed ? 1 : 0);
